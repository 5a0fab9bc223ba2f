#include "zqv-runtime/manager/detail/endpoints.hpp"

#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"

namespace zqv::runtime {
namespace endpoints_test {

std::string problem_text(const Error& error) { return Problem::from_error(error).text(); }

TEST(NormalizeEndpointUrl, CutsSlashesAndOneV1AndNeedsHttp) {
  struct Case {
    std::string_view input;
    std::string_view want;  // the address, or the problem's text
  };
  const Case cases[] = {
      {"http://host:8080/v1/", "http://host:8080"},
      {"https://api/v1", "https://api"},
      {"http://host/v1/v1", "http://host/v1"},
      {"http://host///", "http://host"},
      {"  https://h/  ", "https://h"},
      {"HTTP://host", R"(endpointBadUrl {"url":"HTTP://host"})"},
      {"ftp://host", R"(endpointBadUrl {"url":"ftp://host"})"},
      {" box:9000 ", R"(endpointBadUrl {"url":"box:9000"})"},
      {"//", R"(endpointBadUrl {"url":"//"})"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = normalize_endpoint_url(c.input);
    EXPECT_EQ(got ? *got : problem_text(got.error()), c.want) << c.input;
  }
}

TEST(NormalizeEndpointUrl, AddressesWithAUserNameOrPasswordAreRefusedWithoutEchoingThem) {
  for (std::string_view address : {"https://user:s3cret@host/v1", "http://s3cret@host", " https://u:s3cret@[::1]:8/x ",
                                   "ftp://u:s3cret@host", "u:s3cret@host", "https://a@b:s3cret@host/p@q"}) {
    Result<std::string> got = normalize_endpoint_url(address);
    ASSERT_FALSE(got) << address;
    const std::string text = problem_text(got.error());
    EXPECT_EQ(text, "badRequest: " + std::string(kUserInfoRule)) << address;
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
  }
  // An "@" after the host is part of the path.
  EXPECT_EQ(*normalize_endpoint_url("https://host/models/@latest"), "https://host/models/@latest");
  EXPECT_EQ(without_user_info("https://u:p@host:9/v1?x=@"), "https://host:9/v1?x=@");

  Settings settings;
  settings.models.push_back(RemoteModel{});
  settings.models[0].base_url = "https://u:s3cret@host/v1";
  settings.source = ExternalSource{"http://k@box:9000", "m", 4096};
  EXPECT_TRUE(drop_address_user_info(settings));
  EXPECT_EQ(settings.models[0].base_url, "https://host/v1");
  EXPECT_EQ(std::get<ExternalSource>(settings.source).base_url, "http://box:9000");
  EXPECT_FALSE(drop_address_user_info(settings));
}

TEST(ResolveEndpointBase, ServiceWinsOverAddress) {
  EXPECT_EQ(*resolve_endpoint_base("openai", "http://elsewhere"), "https://api.openai.com");
  EXPECT_EQ(problem_text(resolve_endpoint_base("nope", std::nullopt).error()), "badRequest: no service called nope");
  EXPECT_EQ(problem_text(resolve_endpoint_base(std::nullopt, std::nullopt).error()),
            "badRequest: a model needs a service or an address");
}

TEST(BoundKey, WritesCompactAndRefusesAnythingElse) {
  EXPECT_EQ(write_bound_key({"https://api", "sk-1"}), R"({"origin":"https://api","key":"sk-1"})");
  EXPECT_EQ(read_bound_key(R"({"origin":"http://box:8080","key":"k","x":1})"), (BoundKey{"http://box:8080", "k"}));
  EXPECT_EQ(read_bound_key("sk-bare-key"), std::nullopt);
  EXPECT_EQ(read_bound_key(R"({"origin":"a","key":"k","key":"j"})"), std::nullopt);
  EXPECT_EQ(read_bound_key(R"({"origin":"a"})"), std::nullopt);
}

TEST(ModelNames, TrimmedOneToSixtyCharacters) {
  EXPECT_EQ(*validate_model_name("  Claude  "), "Claude");
  EXPECT_TRUE(validate_model_name(std::string(60, 'x')));
  EXPECT_TRUE(validate_model_name(std::string(60, 'x') + "  "));
  EXPECT_FALSE(validate_model_name(std::string(61, 'x')));
  EXPECT_FALSE(validate_model_name("   "));
  EXPECT_TRUE(validate_model_name("\u4e2d\u6587"));  // counted in characters, not bytes
}

TEST(ContextWindow, ClampedWithDefault) {
  EXPECT_EQ(clamp_context_window(100), 4096u);
  EXPECT_EQ(clamp_context_window(20'000'000), 10'000'000u);
  EXPECT_EQ(clamp_context_window(std::nullopt), 32768u);
  EXPECT_EQ(clamp_context_window(200'000), 200'000u);
}

RemoteModel remote(std::string id, Purpose purpose = Purpose::chat) {
  RemoteModel m;
  m.id = std::move(id);
  m.name = m.id;
  m.base_url = "https://api";
  m.model = "m";
  m.purpose = purpose;
  return m;
}

TEST(EffectiveDefaultModel, FollowsTheRules) {
  struct Case {
    const char* what;
    std::optional<std::string> default_model;
    Source source;
    std::vector<RemoteModel> models;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"local wins", "local", NoSource{}, {remote("a")}, "local"},
      {"first chat model without source", std::nullopt, NoSource{}, {remote("img", Purpose::image), remote("b")}, "b"},
      {"image default ignored", "img", LocalSource{"q"}, {remote("img", Purpose::image)}, "local"},
      {"named chat model", "b", LocalSource{"q"}, {remote("a"), remote("b")}, "b"},
      {"unknown id with source", "zz", LocalSource{"q"}, {remote("a")}, "local"},
      {"nothing at all", std::nullopt, NoSource{}, {}, "local"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.default_model = c.default_model;
    s.source = c.source;
    s.models = c.models;
    EXPECT_EQ(effective_default_model(s), c.want) << c.what;
  }
}

TEST(MigrateEndpointModels, ExternalSourceBecomesTheDefaultModel) {
  Settings s;
  s.source = ExternalSource{"http://box:9000/v1/", "qwen", 65536, true};
  ASSERT_EQ(migrate_endpoint_models(s, "1a2b3c4d"), "1a2b3c4d");
  ASSERT_EQ(s.models.size(), 1u);
  const RemoteModel& m = s.models[0];
  EXPECT_EQ(m.name, "box");
  EXPECT_EQ(m.base_url, "http://box:9000");
  EXPECT_EQ(m.kind, RemoteKind::server);
  EXPECT_EQ(m.model, "qwen");
  EXPECT_EQ(m.context_window, 65536u);
  EXPECT_EQ(s.default_model, "1a2b3c4d");
  EXPECT_TRUE(std::holds_alternative<NoSource>(s.source));

  Settings bad;
  bad.source = ExternalSource{"box:9000", "qwen", 65536, true};
  const Settings before = bad;
  EXPECT_EQ(migrate_endpoint_models(bad, "1a2b3c4d"), std::nullopt);
  EXPECT_EQ(bad, before);
}

TEST(RemoteModelStatusEntry, ImageModelsHaveNoContextWindow) {
  RemoteModel image = remote("0a0b0c0d", Purpose::image);
  image.base_url = "https://API.example:443/v1";
  const ModelChoice entry = remote_model_status_entry(image);
  EXPECT_EQ(entry.slug, "zqv-m-0a0b0c0d");
  EXPECT_EQ(entry.origin, "https://api.example");
  EXPECT_EQ(entry.context_window, std::nullopt);
  EXPECT_EQ(entry.state, "ready");
  EXPECT_EQ(remote_model_status_entry(remote("x")).context_window, 0u);
}

}  // namespace endpoints_test
}  // namespace zqv::runtime
