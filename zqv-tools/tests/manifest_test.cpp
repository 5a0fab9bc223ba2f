/*
 * Signs small tool manifests with a key made for the test and checks what the manifest reader and
 * the folder loader make of them. The record tests change a good manifest and sign the result
 * again, so a refusal comes from the record and not from a stale signature. The folder test writes
 * tool.json and server.wasm, then loads them with the digest of the signed payload as the
 * approval. It keeps changing that one folder, so its steps depend on their order.
 */
#include "zqv-tools/manifest.hpp"

#include <gtest/gtest.h>

#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-skills/tests/signing.hpp"

namespace zqv::tools {
namespace manifest_test {
namespace test = zqv::test;  // the shared helpers, not this library's own

namespace fsys = std::filesystem;

// The length of 20 keeps the leading NUL and the 19 bytes after it; from the literal alone the
// string would be empty.
const std::string kComponent("\0asm component bytes", 20);

// A well-formed manifest record for kComponent; tests change one thing.
json::Value good_tool() {
  // Size and digest are worked out from kComponent, so the record still fits if those bytes
  // change. `ask` names a tool that `only` lists too.
  return json::Value{
      {"schema", 1},
      {"item", "echo-tool"},
      {"version", "1.0.2"},
      {"server", "echo"},
      {"component",
       {{"path", "server.wasm"}, {"size", kComponent.size()}, {"digest", skills::digest_text(kComponent)}}},
      {"allow", {{"http", json::Value::array({"https://api.example.com:443", "http://127.0.0.1:8080"})}}},
      {"tools", {{"only", json::Value::array({"echo", "shout"})}, {"ask", json::Value::array({"shout"})}}},
  };
}

// Signature and approval digest both cover this exact text, so a test must sign and hash the same
// string, not a second rendering of the record.
std::string payload_of(const json::Value& tool) { return json::to_compact(json::Value{{"tool", tool}}); }

class ToolManifestTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with a signer
  // that can't sign.
  void SetUp() override { ASSERT_TRUE(signer.ok()) << "minisign is needed"; }

  std::string signed_envelope(const std::string& payload) {
    return skills::test::envelope(payload, {signer.sign(payload)});
  }

  // "ok", "newer app" or the refusal text.
  std::string outcome(const std::string& payload) {
    // The payload is signed and read with the same key, so the signature holds and the text
    // returned tells about the payload itself.
    Result<ManifestRead> read = read_tool_manifest(signed_envelope(payload), {signer.public_key()});
    if (!read) return read.error().message();
    return std::holds_alternative<NeedsNewerApp>(*read) ? "newer app" : "ok";
  }

  // Writes a tool folder and returns the approval digest of its manifest.
  std::string write_folder(const fsys::path& folder, const std::string& payload, const std::string& component) {
    fsys::create_directories(folder);
    test::put(folder / "tool.json", signed_envelope(payload));
    test::put(folder / "server.wasm", component);
    // The digest is of the payload, not of tool.json, which holds the envelope around it. The
    // component is written as given and may differ from what the payload names.
    return skills::digest_text(payload);
  }

  // The folder must be declared before the signer, whose keys are kept inside it: members are
  // built in this order and destroyed in reverse.
  test::TempDir dir;
  skills::test::Minisign signer{dir.path() / "keys"};
};

TEST_F(ToolManifestTest, RecordRules) {
  // Each change starts from a fresh good record, so no case sees what another one did.
  const auto with = [](auto change) {
    json::Value tool = good_tool();
    change(tool);
    return payload_of(tool);
  };
  const std::string unknown_member_prefix = "tool.json: unknown field `name`";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {payload_of(good_tool()), "ok"},
      {with([](json::Value& t) { t["schema"] = 0; }), "ok"},
      {with([](json::Value& t) { t.erase("tools"); }), "ok"},
      {with([](json::Value& t) { t["tools"] = json::Value::object(); }), "ok"},
      {with([](json::Value& t) { t["tools"]["only"] = json::Value::array(); }), "ok"},
      {with([](json::Value& t) {
         // The schema is judged before the other fields: an item that is a number would be refused
         // in schema 1, but here the answer is still "newer app".
         t["schema"] = 2;
         t["item"] = 7;
       }),
       "newer app"},
      {with([](json::Value& t) { t["server"] = "Echo"; }),
       "echo-tool 1.0.2 Echo isn't an item, a version and a server"},
      {with([](json::Value& t) { t["item"] = "e"; }), "e 1.0.2 echo isn't an item, a version and a server"},
      {with([](json::Value& t) { t["component"]["path"] = "other.wasm"; }),
       "its component isn't server.wasm, of a size this app runs, with a SHA-256 digest"},
      {with([](json::Value& t) { t["component"]["size"] = 4194305; }),
       "its component isn't server.wasm, of a size this app runs, with a SHA-256 digest"},
      {with([](json::Value& t) { t["component"]["digest"] = "sha256:" + std::string(64, 'A'); }),
       "its component isn't server.wasm, of a size this app runs, with a SHA-256 digest"},
      {with([](json::Value& t) { t["allow"]["http"] = json::Value::array({"https://api.example.com"}); }),
       "https://api.example.com isn't an address a tool may be given"},
      {with([](json::Value& t) { t["allow"]["http"] = json::Value::array({"https://api.example.com:443/v1"}); }),
       "https://api.example.com:443/v1 isn't an address a tool may be given"},
      {with([](json::Value& t) { t["allow"]["http"] = json::Value::array({"http://10.0.0.2:80"}); }),
       "http://10.0.0.2:80 isn't an address a tool may be given"},
      {with([](json::Value& t) { t["tools"]["ask"] = json::Value::array({"other"}); }),
       "its tool limits name tools that can't be right"},
      {with([](json::Value& t) {
         t["tools"]["only"] = json::Value::array({"echo", "echo"});
       }),
       "its tool limits name tools that can't be right"},
      {with([](json::Value& t) { t["tools"]["only"] = json::Value::array({"bad name"}); }),
       "its tool limits name tools that can't be right"},
      {json::to_compact(json::Value{{"tool", good_tool()}, {"more", 1}}), "tool.json isn't a tool's manifest"},
      {"[1]", "tool.json isn't a tool's manifest"},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(outcome(payload), expected) << payload;

  // The record reader's own reasons, after the file name.
  for (auto change : std::vector<std::function<void(json::Value&)>>{
           [](json::Value& t) { t["name"] = "x"; }, [](json::Value& t) { t["component"]["name"] = "x"; },
           [](json::Value& t) { t["allow"]["name"] = "x"; }, [](json::Value& t) { t["tools"]["name"] = "x"; }}) {
    // All four records, the tool itself, `component`, `allow` and `tools`, refuse a member they
    // don't know. Only the start of the text is compared; what follows the field name is left
    // open.
    EXPECT_TRUE(outcome(with(change)).starts_with(unknown_member_prefix)) << outcome(with(change));
  }
  // A whole 2 means a newer app, but 2.0 and -1 are refused as malformed. `allow` has to be there,
  // even though `tools` may be left out.
  for (auto change : std::vector<std::function<void(json::Value&)>>{[](json::Value& t) { t["schema"] = 2.0; },
                                                                    [](json::Value& t) { t["schema"] = -1; },
                                                                    [](json::Value& t) { t.erase("allow"); }}) {
    EXPECT_TRUE(outcome(with(change)).starts_with("tool.json: ")) << outcome(with(change));
  }
}

TEST_F(ToolManifestTest, SignaturesAndDigest) {
  // White space around the JSON is accepted but counts in the digest. A reader that trimmed or
  // rewrote the payload before hashing it would fail here.
  const std::string payload = "\n " + payload_of(good_tool()) + " \r\n";
  Result<ManifestRead> read = read_tool_manifest(signed_envelope(payload), {signer.public_key()});
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(std::get<ToolManifest>(*read).digest, skills::digest_text(payload));

  // An empty key list refuses just as a stranger's key does; having no keys doesn't turn the check
  // off.
  for (const std::vector<std::string>& keys :
       {std::vector<std::string>{},
        std::vector<std::string>{skills::test::Minisign(dir.path() / "other").public_key()}}) {
    Result<ManifestRead> refused = read_tool_manifest(signed_envelope(payload), keys);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "tool.json: no key of this app signed it");
  }
  // The signature covers the " x" as well, so this refusal comes from reading the payload and not
  // from the key check.
  const std::string trailing = payload_of(good_tool()) + " x";
  EXPECT_TRUE(outcome(trailing).starts_with("tool.json: ")) << outcome(trailing);
  Result<ManifestRead> broken = read_tool_manifest("{", {signer.public_key()});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("tool.json: envelope: ")) << broken.error().message();
}

TEST_F(ToolManifestTest, FolderChecks) {
  const std::vector<std::string> keys{signer.public_key()};
  const std::string payload = payload_of(good_tool());
  const fsys::path folder = dir.path() / "echo-tool";
  const std::string approved = write_folder(folder, payload, kComponent);
  // Loads the folder anew at each call, so the checks below see whatever was last written there.
  const auto refusal = [&](std::string_view approval) {
    Result<LoadedTool> loaded = load_tool_folder(folder, keys, approval);
    return loaded ? std::string("ok") : loaded.error().message();
  };

  Result<LoadedTool> loaded = load_tool_folder(folder, keys, approved);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->component, kComponent);
  EXPECT_TRUE(check_tool_item(loaded->manifest, "echo-tool"));
  // Loading doesn't compare the item with a wanted one; that is this separate check, which a
  // caller has to make after the load.
  EXPECT_EQ(check_tool_item(loaded->manifest, "other-tool").error().message(), "the tool kept there is echo-tool's");

  // Approval texts are compared byte for byte.
  for (std::string other : {approved.substr(7), " " + approved, std::string("sha256:") + std::string(64, '0')}) {
    // In turn: the digest without its seven-character "sha256:", with a space before it, and a
    // well-formed digest of something else.
    EXPECT_EQ(refusal(other), "not the tool that was approved") << other;
  }
  std::string upper = approved;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.replace(0, 7, "sha256:");
  // Digits have no upper case, so a digest without any of a to f would come out unchanged and be
  // accepted; that rare case is passed over.
  if (upper != approved) {
    EXPECT_EQ(refusal(upper), "not the tool that was approved");
  }

  // The component is not looked at before the manifest is the approved one.
  fsys::remove(folder / "server.wasm");
  // With server.wasm gone, a wrong approval still gets the approval's refusal, and only the right
  // one gets as far as the missing file.
  EXPECT_EQ(refusal("sha256:" + std::string(64, '0')), "not the tool that was approved");
  EXPECT_EQ(refusal(approved), "server.wasm is missing");
  fsys::create_directory(folder / "server.wasm");
  EXPECT_EQ(refusal(approved), "server.wasm is missing");
  fsys::remove(folder / "server.wasm");
  test::put(dir.path() / "real.wasm", kComponent);
  // The link leads to the very bytes the manifest names, so it is refused for being a link and not
  // for its content.
  fsys::create_symlink(dir.path() / "real.wasm", folder / "server.wasm");
  EXPECT_EQ(refusal(approved), "server.wasm is missing");
  fsys::remove(folder / "server.wasm");

  // Same length with the last byte changed, which only the digest can show; the next case is 21
  // bytes where the manifest says 20.
  test::put(folder / "server.wasm", kComponent.substr(0, kComponent.size() - 1) + "X");
  EXPECT_EQ(refusal(approved), "server.wasm isn't the component the manifest names");
  test::put(folder / "server.wasm", kComponent + "X");
  EXPECT_EQ(refusal(approved), "server.wasm isn't the component the manifest names");

  fsys::remove(folder / "tool.json");
  EXPECT_EQ(refusal(approved), "tool.json: No such file or directory");
  test::put(folder / "tool.json", std::string(kMaxManifestFileSize + 1, ' '));
  EXPECT_EQ(refusal(approved), "tool.json: longer than 1 MiB");
  fsys::remove(folder / "tool.json");
  test::put(dir.path() / "elsewhere.json", signed_envelope(payload));
  fsys::create_symlink(dir.path() / "elsewhere.json", folder / "tool.json");
  // Only the prefix is fixed, as the rest of the text is left open. The linked file holds the
  // valid envelope, so again the link is the reason.
  EXPECT_TRUE(refusal(approved).starts_with("tool.json: ")) << refusal(approved);
  EXPECT_NE(refusal(approved), "ok");

  json::Value newer = good_tool();
  // The reader takes a newer schema as a result of its own, but the loader has no tool to return
  // for it and so refuses, even when signature and approval are right.
  newer["schema"] = 3;
  const fsys::path newer_folder = dir.path() / "newer";
  const std::string newer_approved = write_folder(newer_folder, payload_of(newer), kComponent);
  Result<LoadedTool> refused = load_tool_folder(newer_folder, keys, newer_approved);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "tool.json is for a newer app");
}

TEST_F(ToolManifestTest, LargestComponentIsRead) {
  const std::string largest(kMaxComponentSize, 'w');
  json::Value tool = good_tool();
  // Size and digest must fit the large component, or the load would be refused whatever the limit
  // is.
  tool["component"]["size"] = largest.size();
  tool["component"]["digest"] = skills::digest_text(largest);
  const fsys::path folder = dir.path() / "big";
  const std::string approved = write_folder(folder, payload_of(tool), largest);
  EXPECT_TRUE(load_tool_folder(folder, {signer.public_key()}, approved));
  // One byte past the limit is told as missing, not as a mismatch like the 21-byte file above: a
  // file that long isn't taken in to be compared.
  test::put(folder / "server.wasm", largest + "w");
  Result<LoadedTool> too_long = load_tool_folder(folder, {signer.public_key()}, approved);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "server.wasm is missing");
}

}  // namespace manifest_test
}  // namespace zqv::tools
