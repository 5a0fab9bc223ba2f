/*
 * Takes a signed skill pack through its stages: the manifest check, the comparison of archive
 * files with that manifest, and the reading of an installed pack against its approved digest. Most
 * cases start from one valid set of files, break a single thing and look for the resulting
 * message. Manifests are signed after the edit, so a refusal comes from the content and not from a
 * stale signature. The installed-pack test changes one folder step by step and depends on that
 * order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "zqv-skills/pack.hpp"
#include "zqv-skills/tests/pack_fixture.hpp"

namespace zqv::skills {
namespace {

using json::Value;
using test::Files;

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(signer.ok()) << "minisign is needed"; }

  // The manifest check's outcome for `payload` signed by the trusted key.
  std::string check(const Value& payload) {
    // The serialised text is kept in a variable because the signature must cover exactly the bytes
    // that go into the envelope.
    const std::string text = json::to_compact(payload);
    Result<ManifestCheck> checked =
        check_pack_manifest(test::envelope(text, {signer.sign(text)}), {signer.public_key()});
    // Flattens three outcomes into one string: a refusal gives its message, a newer schema "newer
    // app", and success "accepted " plus the digest.
    if (!checked) return checked.error().message();
    if (std::holds_alternative<NeedsNewerApp>(*checked)) return "newer app";
    return "accepted " + std::get<CheckedPack>(*checked).digest;
  }

  zqv::test::TempDir dir;
  test::Minisign signer{dir / "keys"};
  // The map sorts its keys, so in the manifest notes is skill 0 and tables skill 1. Within notes,
  // SKILL.md is resource 0 and ref/guide.md resource 1; the edits below rely on these positions.
  const Files files{{"notes/SKILL.md", "---\nname: notes\n---\nTake notes.\n"},
                    {"notes/ref/guide.md", "A guide.\n"},
                    {"tables/SKILL.md", "Tables.\n"}};
};

TEST_F(PackTest, ManifestRefusalsNameTheFileAndTheReason) {
  using Edit = std::function<void(Value&)>;
  // Both helpers return references into the payload, so a case edits it in place.
  Value& (*pack)(Value&) = [](Value& p) -> Value& { return p["pack"]; };
  Value& (*first)(Value&) = [](Value& p) -> Value& { return p["pack"]["skills"][0]; };
  // Here "expected" is a part of the message, not all of it: "accepted" matches whatever digest
  // follows, and "pack.json: " leaves the parser's wording open. Limits are tested from both
  // sides, as with an item of 48 characters, accepted, and one of 49, refused.
  struct Case {
    const char* what;
    Edit edit;
    std::string expected;
  } cases[] = {
      {"second member", [](Value& p) { p["other"] = 1; }, "pack.json isn't a pack's manifest"},
      {"newer schema, no item",
       [&](Value& p) {
         // The schema is judged before the other members, so a newer manifest is reported as such
         // even though its item is gone. The next case uses 4294967296, which is 2 to the 32nd:
         // cut to 32 bits it would become 0, a schema that is accepted.
         pack(p)["schema"] = 2;
         pack(p).erase("item");
       },
       "newer app"},
      {"huge schema", [&](Value& p) { pack(p)["schema"] = 4294967296ull; }, "newer app"},
      {"schema 0", [&](Value& p) { pack(p)["schema"] = 0; }, "accepted"},
      {"fractional schema", [&](Value& p) { pack(p)["schema"] = 0.5; }, "pack.json: "},
      {"item of 1", [&](Value& p) { pack(p)["item"] = "a"; }, "a 1.0.0 isn't an item and a version"},
      {"item of 48", [&](Value& p) { pack(p)["item"] = std::string(48, 'a'); }, "accepted"},
      {"item of 49", [&](Value& p) { pack(p)["item"] = std::string(49, 'a'); },
       std::string(49, 'a') + " 1.0.0 isn't an item and a version"},
      {"item uppercase", [&](Value& p) { pack(p)["item"] = "Notes"; }, "Notes 1.0.0 isn't an item and a version"},
      {"item leading dash", [&](Value& p) { pack(p)["item"] = "-notes"; }, "-notes 1.0.0 isn't an item and a version"},
      {"version of 32", [&](Value& p) { pack(p)["version"] = std::string(32, '1'); }, "accepted"},
      {"version of 33", [&](Value& p) { pack(p)["version"] = std::string(33, '1'); },
       "notes-kit " + std::string(33, '1') + " isn't an item and a version"},
      {"version leading dot", [&](Value& p) { pack(p)["version"] = ".1"; }, "notes-kit .1 isn't an item and a version"},
      {"beta version", [&](Value& p) { pack(p)["version"] = "1.0.0-beta"; }, "accepted"},
      {"no skills", [&](Value& p) { pack(p)["skills"] = Value::array(); }, "it holds no skills"},
      {"uri without SKILL.md", [&](Value& p) { first(p)["uri"] = "skill://notes/README.md"; },
       "skill://notes/README.md isn't one skill's SKILL.md"},
      {"uppercase name", [&](Value& p) { first(p)["uri"] = "skill://Notes/SKILL.md"; },
       "skill://Notes/SKILL.md isn't one skill's SKILL.md"},
      {"empty name", [&](Value& p) { first(p)["uri"] = "skill:///SKILL.md"; },
       "skill:///SKILL.md isn't one skill's SKILL.md"},
      {"same name twice", [&](Value& p) { pack(p)["skills"][1] = first(p); },
       "skill://notes/SKILL.md isn't one skill's SKILL.md"},
      {"front matter name case", [&](Value& p) { first(p)["frontmatter"]["name"] = "Notes"; },
       "notes: its front matter doesn't name it and say when to use it"},
      {"blank description", [&](Value& p) { first(p)["frontmatter"]["description"] = "  "; },
       "notes: its front matter doesn't name it and say when to use it"},
      {"more front matter", [&](Value& p) { first(p)["frontmatter"]["tags"] = Value::array({1}); }, "accepted"},
      {"no SKILL.md resource", [&](Value& p) { first(p)["resources"].erase(0); }, "notes: no SKILL.md among its files"},
      {"dot-dot path", [&](Value& p) { first(p)["resources"][1]["uri"] = "skill://notes/../x.md"; },
       "skill://notes/../x.md isn't a file of notes"},
      {"empty part", [&](Value& p) { first(p)["resources"][1]["uri"] = "skill://notes/ref//x.md"; },
       "skill://notes/ref//x.md isn't a file of notes"},
      {"path of 241",
       [&](Value& p) {
         // The path below the skill is 97 + 1 + 97 + 1 + 45 = 241 characters. No part reaches the
         // 101 that the next case refuses, so only the total length can be at fault.
         first(p)["resources"][1]["uri"] =
             "skill://notes/" + std::string(97, 'a') + "/" + std::string(97, 'b') + "/" + std::string(42, 'c') + ".md";
       },
       "isn't a file of notes"},
      {"part of 101",
       [&](Value& p) { first(p)["resources"][1]["uri"] = "skill://notes/" + std::string(98, 'a') + ".md"; },
       "isn't a file of notes"},
      {"other skill's file", [&](Value& p) { first(p)["resources"][1]["uri"] = "skill://tables/x.md"; },
       "skill://tables/x.md isn't a file of notes"},
      {"upper kind", [&](Value& p) { first(p)["resources"][1]["uri"] = "skill://notes/README.MD"; }, "accepted"},
      {"two dots", [&](Value& p) { first(p)["resources"][1]["uri"] = "skill://notes/notes.final.md"; }, "accepted"},
      {"script", [&](Value& p) { first(p)["resources"][1]["uri"] = "skill://notes/run.sh"; },
       "skill://notes/run.sh: a skill holds text (md, txt, json, csv, tsv, yaml, yml), nothing that runs"},
      {"tarball", [&](Value& p) { first(p)["resources"][1]["uri"] = "skill://notes/a.tar.gz"; }, "nothing that runs"},
      {"no kind", [&](Value& p) { first(p)["resources"][1]["uri"] = "skill://notes/Makefile"; }, "nothing that runs"},
      {"upper digest",
       [&](Value& p) {
         auto& d = first(p)["resources"][1]["digest"];
         // The length of 64 is right, so it is the uppercase hex that gets refused.
         d = "sha256:" + std::string(64, 'A');
       },
       "skill://notes/ref/guide.md: no SHA-256 digest"},
      {"short digest", [&](Value& p) { first(p)["resources"][1]["digest"] = "sha256:" + std::string(63, 'a'); },
       "skill://notes/ref/guide.md: no SHA-256 digest"},
      {"listed twice by case",
       [&](Value& p) {
         // Copied by value, so the original entry stays and the list ends up with two paths that
         // differ only in case. They count as the same file.
         Value r = first(p)["resources"][1];
         r["uri"] = "skill://notes/REF/guide.md";
         first(p)["resources"].push_back(r);
       },
       "skill://notes/REF/guide.md is listed twice"},
      {"negative size", [&](Value& p) { first(p)["resources"][1]["size"] = -1; }, "pack.json: "},
  };
  // Built afresh for each case, because the edit changes it and must not leak into the next one.
  for (const Case& c : cases) {
    Value payload = test::pack_payload(files);
    c.edit(payload);
    const std::string got = check(payload);
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.what << ": " << got;
  }
  // An array where the object should be gets the same refusal as an object with a second member.
  EXPECT_EQ(check(Value::array()), "pack.json isn't a pack's manifest");
}

TEST_F(PackTest, SignatureAndEnvelopeRefusals) {
  const std::string text = json::to_compact(test::pack_payload(files));
  const std::string signature = signer.sign(text);
  Result<ManifestCheck> unsigned_pack = check_pack_manifest(test::envelope(text, {}), {signer.public_key()});
  ASSERT_FALSE(unsigned_pack);
  EXPECT_EQ(unsigned_pack.error().message(), "pack.json: no key of this app signed it");
  // The envelope's own error text is kept behind the "pack.json: " prefix, so the message still
  // tells which part was unreadable.
  Result<ManifestCheck> broken = check_pack_manifest("{", {signer.public_key()});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("pack.json: envelope: ")) << broken.error().message();
  // "x" carries a genuine signature, so the envelope opens and only the JSON parser can refuse it.
  Result<ManifestCheck> not_json = check_pack_manifest(test::envelope("x", {signer.sign("x")}), {signer.public_key()});
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().message().starts_with("pack.json: ")) << not_json.error().message();
}

TEST_F(PackTest, ArchiveFilesAgainstTheManifest) {
  // Takes the pack out of the temporary check result by value, so it outlives that result. The get
  // throws if the fixture's manifest were ever refused or judged newer, which fails the test here.
  const Pack pack = std::get<CheckedPack>(*check_pack_manifest(
                                              [&] {
                                                const std::string text = json::to_compact(test::pack_payload(files));
                                                return test::envelope(text, {signer.sign(text)});
                                              }(),
                                              {signer.public_key()}))
                        .pack;
  struct Case {
    const char* what;
    std::function<void(Files&)> edit;
    std::string expected;
  } cases[] = {
      {"as listed", [](Files&) {}, ""},
      {"missing", [](Files& f) { f.erase("tables/SKILL.md"); }, "it lacks skill://tables/SKILL.md"},
      {"extra", [](Files& f) { f["tables/more.md"] = "x"; }, "it holds files its manifest doesn't list"},
      {"case differs",
       [](Files& f) {
         // Renaming keeps the number of files at three, so a count alone wouldn't notice. Names
         // are compared with their case, and the missing file is reported ahead of the unlisted
         // one.
         f["Tables/SKILL.md"] = f["tables/SKILL.md"];
         f.erase("tables/SKILL.md");
       },
       "it lacks skill://tables/SKILL.md"},
      {"same size, other bytes", [](Files& f) { f["tables/SKILL.md"] = "Tablez.\n"; },
       "skill://tables/SKILL.md isn't the file the manifest lists"},
  };
  for (const Case& c : cases) {
    // A copy, so that each case edits the full valid set.
    Files archive = files;
    c.edit(archive);
    Result<void> checked = check_pack_files(pack, archive);
    // Unlike the manifest cases, this compares the whole message, with an empty string standing
    // for success. "Tablez.\n" has the same 8 bytes in length as the listed file, so it is the
    // digest that tells them apart.
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.expected) << c.what;
  }
}

TEST(PackBytes, PlainTextOnly) {
  // Digest and size are taken from the very bytes under test, so they always agree and only the
  // plain-text rule can refuse.
  const auto resource = [](const std::string& bytes) {
    return Resource{"skill://a/x.md", digest_text(bytes), bytes.size()};
  };
  // Three ways to fail: a "#!" start, a zero byte and a byte that isn't UTF-8. The explicit length
  // 3 keeps the "b" after the zero byte.
  for (const std::string& bytes : {std::string("#!/bin/sh\n"), std::string("a\0b", 3), std::string("\xff")}) {
    Result<void> checked = check_resource_bytes(resource(bytes), bytes);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "skill://a/x.md isn't plain text");
  }
  // An empty file passes as plain text.
  EXPECT_TRUE(check_resource_bytes(resource(""), ""));
}

TEST_F(PackTest, InstalledPackAgainstTheApprovedDigest) {
  const auto folder = dir / "packs" / "notes-kit" / "1.0.0";
  // The approved digest is that of the payload text inside the envelope, not of pack.json as a
  // file.
  const std::string approved = test::install_pack(signer, folder, files, test::pack_payload(files));
  const std::vector<std::string> keys{signer.public_key()};
  ASSERT_TRUE(check_installed_pack(folder, keys, approved));
  zqv::test::put(folder / "notes" / "stray.md", "not listed");  // files the manifest doesn't list don't matter
  EXPECT_TRUE(check_installed_pack(folder, keys, approved));

  const Result<CheckedPack> loaded = load_approved_pack(folder, keys, approved);
  ASSERT_TRUE(loaded);
  // Refers into loaded, which stays in memory while the files on disk are changed below.
  const pack::Skill& notes = loaded->pack.skills[0];
  EXPECT_EQ(*read_pack_file(folder, notes, "ref/guide.md"), "A guide.\n");
  EXPECT_EQ(read_pack_file(folder, notes, "nope.md").error().message(), "notes has no file nope.md");
  // The file is compared with the manifest on each read, so a change made after the pack was
  // loaded is still caught.
  zqv::test::put(folder / "notes" / "ref" / "guide.md", "A longer guide.\n");
  EXPECT_EQ(read_pack_file(folder, notes, "ref/guide.md").error().message(),
            "skill://notes/ref/guide.md isn't the file the manifest lists");
  std::filesystem::remove(folder / "notes" / "ref" / "guide.md");
  EXPECT_EQ(read_pack_file(folder, notes, "ref/guide.md").error().message(), "skill://notes/ref/guide.md is missing");
  // The whole-pack check looks at every listed file too, so one missing file refuses the pack.
  EXPECT_EQ(check_installed_pack(folder, keys, approved).error().message(), "skill://notes/ref/guide.md is missing");

  // Signed again with changed content: a good signature, but not what was approved.
  Value changed = test::pack_payload(files);
  changed["pack"]["version"] = "1.0.1";
  // Rewrites pack.json and also puts back the guide removed above, so the changed version is what
  // gets refused.
  test::install_pack(signer, folder, files, changed);
  EXPECT_EQ(load_approved_pack(folder, keys, approved).error().message(), "not the pack that was approved");
  Value newer = changed;
  // This payload differs from the approved one as well, yet the newer schema is what gets
  // reported, so that check comes before the digest comparison.
  newer["pack"]["schema"] = 2;
  test::install_pack(signer, folder, files, newer);
  EXPECT_EQ(load_approved_pack(folder, keys, approved).error().message(), "pack.json is for a newer app");
  EXPECT_TRUE(load_approved_pack(dir / "none", keys, approved).error().message().starts_with("pack.json: "));
}

TEST(PackSkills, Accessors) {
  // Digests are empty and sizes 0 because the accessors go by URI alone. The list mixes in a
  // nested SKILL.md and another skill's file to show what is filtered out.
  const pack::Skill skill{"skill://a/SKILL.md",
                          {{"description", "  Use it. "}},
                          {{"skill://a/SKILL.md", "", 0},
                           {"skill://a/ref/SKILL.md", "", 0},
                           {"skill://b/x.md", "", 0},
                           {"skill://a/x.md", "", 0}}};
  EXPECT_EQ(skill_name_from_uri(skill), "a");
  // The text comes back untrimmed; callers get the surrounding spaces.
  EXPECT_EQ(skill_description(skill), "  Use it. ");
  // Leaves out the skill's own SKILL.md and the file under b, but keeps ref/SKILL.md, since only
  // the one at the top is special.
  EXPECT_EQ(skill_file_paths(skill), (std::vector<std::string>{"ref/SKILL.md", "x.md"}));
  // Points into the skill's own resources, so it must not be used after the skill is gone.
  EXPECT_EQ(skill_resource(skill, "x.md"), &skill.resources[3]);
  EXPECT_EQ(skill_name_from_uri(pack::Skill{"skill:///SKILL.md", {}, {}}), "");
}

}  // namespace
}  // namespace zqv::skills
