/*
 * Checks how engine.json is produced from three possible sources. merge_remote_engine_config takes
 * engine.debug.json if it parses, else the remote configuration laid over the embedded default, or
 * the default alone when no URL is stored. EngineHome first stores the URL in config.json, where
 * the function finds it, and fetch then makes the call and keeps its output. A failed remote fetch
 * returns an error and leaves the earlier engine.json as it was.
 */
#include "config/engine_config.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "common/file_io.hpp"
#include "common/http_status.hpp"
#include "config/build_settings.hpp"
#include "config/config_store.hpp"
#include "support/temp_env.hpp"
#include "support/test_server.hpp"

namespace {

using namespace tarnwick::config;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(EngineConfig, DeepMerge) {
    struct Case {
        const char* base;
        const char* overlay;
        const char* merged;
    };
    // Objects are merged key by key at each depth, so order stays 1 while labels becomes ["z"] and
    // is not joined to ["x", "y"]. A null in the overlay is stored as null and does not delete the
    // key. If either side is not an object, the overlay replaces the base.
    const Case cases[] = {
        {R"({"model": "a", "mcp": {}, "x": 1})", R"({"model": "b", "mcp": {"new": {}}})",
         R"({"model": "b", "mcp": {"new": {}}, "x": 1})"},
        {R"({"a": {"ppt": {"labels": ["x", "y"], "order": 1}, "other": 2}})",
         R"({"a": {"ppt": {"labels": ["z"]}}})",
         R"({"a": {"ppt": {"labels": ["z"], "order": 1}, "other": 2}})"},
        {R"({"computer_operation": {"enabled": false}})", R"({"computer_operation": null})",
         R"({"computer_operation": null})"},
        {R"({"a": 1})", R"([1, 2])", R"([1, 2])"},
        {R"({"a": 1})", R"("text")", R"("text")"},
        {R"([1, 2, 3])", R"({"a": 1})", R"({"a": 1})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(merge_json(json::parse(c.base), json::parse(c.overlay)), json::parse(c.merged))
            << c.overlay;
    }
}

struct EngineHome {
    test_support::TempEnv env;
    ConfigManager manager{env.config_home() / "com.velbra.tarnwick-desktop",
                          env.config_home() / "com.velbra.tarnwick-desktop" / "config.json",
                          env.documents() / "Tarnwick"};
    fs::path engine_json() const { return manager.config_dir() / "engine.json"; }

    // nullopt means that no URL is configured and selects the embedded default. An empty string
    // counts as configured and is refused as not HTTPS.
    void store_config(std::optional<std::string> remote_url) {
        AppConfig config = make_default_config(1);
        config.workspace = "/tmp";
        config.remote_config_url = std::move(remote_url);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save_config(manager, config));
        testing::internal::GetCapturedStdout();
    }
    // Each call overwrites m_out and m_err, so they must be checked before the next fetch.
    common::result<fs::path> fetch(const RemoteFetchOptions& options = {}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto result = merge_remote_engine_config(manager, "tok-123", "dev-1", options);
        m_out = testing::internal::GetCapturedStdout();
        m_err = testing::internal::GetCapturedStderr();
        return result;
    }
    std::string m_out, m_err;
};

TEST(EngineConfig, WrittenDefaultIsSortedAndComplete) {
    EngineHome home;
    // Saving also creates the config folder, which the old opencode.json needs before it can be
    // written.
    home.store_config(std::nullopt);
    std::ofstream(home.manager.config_dir() / "opencode.json") << "{}";
    ASSERT_TRUE(home.fetch());
    EXPECT_NE(home.m_out.find("[tarnwick] 未配置 remote_config_url，写入内嵌默认配置"), std::string::npos);
    EXPECT_NE(home.m_out.find("[tarnwick] 已清理旧配置文件: "), std::string::npos);
    EXPECT_FALSE(fs::exists(home.manager.config_dir() / "opencode.json"));

    const std::string text = *common::read_file(home.engine_json());
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    const json value = json::parse(text);
    EXPECT_EQ(text, value.dump(2));  // sorted at every level, 2-space indent
    EXPECT_TRUE(text.starts_with(
        "{\n  \"computer_operation\": {\n    \"companion_url\": \"http://127.0.0.1:4000/\""));
    // Keys are in byte order, where capital M (0x4D) comes before small g (0x67); an order that
    // ignores case would put glm first.
    EXPECT_LT(text.find("\"MiniMax-M2.1\""), text.find("\"glm-4.6\""));

    EXPECT_EQ(value["model"], "nimbrel-desktop/trevask");
    EXPECT_EQ(value["small_model"], "nimbrel-desktop/glm-4.6v");
    EXPECT_EQ(value["vision_model"], "nimbrel-desktop/glm-4.6v");
    EXPECT_EQ(value["computer_operation"]["enabled"], false);
    EXPECT_EQ(value["evolution"]["skillSummaryEnabled"], true);
    EXPECT_EQ(value["mcp"], json::object());
    // The expected address is built from the same build setting, so the test holds for whichever
    // base URL is built in.
    EXPECT_EQ(value["remote_agent"]["agent_hub"]["url"], std::string(cloud_base_url()) + "/desktop/agent");
    EXPECT_EQ(value["remote_agent"]["agent_hub"]["headers"]["service-version"], "1.14.0");
    const auto& desktop = value["provider"]["nimbrel-desktop"];
    EXPECT_EQ(desktop["options"]["headers"]["service-version"], "1.14.0");
    EXPECT_EQ(desktop["options"]["name"], "nimbrel-desktop");
    // A model's key and its id may differ: here in case, and further down the key corvane has the
    // id trevask.
    EXPECT_EQ(desktop["models"]["MiniMax-M2.1"]["id"], "minimax-m2.1");
    EXPECT_EQ(desktop["models"]["glm-4.6"]["limit"], json::parse(R"({"context": 256000, "output": 8192})"));
    EXPECT_EQ(desktop["models"]["trevask"]["limit"]["context"], 180224);
    EXPECT_EQ(value["provider"]["nimbrel"]["models"]["corvane"]["id"], "trevask");
    EXPECT_EQ(value["provider"]["nimbrel"]["npm"], "@ai-sdk/openai-compatible");
    const auto& agents = value["remote_agent"]["agents"];
    EXPECT_EQ(agents.size(), 7u);
    EXPECT_EQ(agents["browser"]["adapter"], "browser");
    EXPECT_EQ(agents["browser"]["enabled"], false);
    EXPECT_EQ(agents["html"]["order"], 50);
    EXPECT_EQ(agents["browser"]["prompt"].get<std::string>().find("并结合视觉理解"), std::string::npos);
    EXPECT_NE(agents["ppt"]["prompt"].get<std::string>().find("生成PPT"), std::string::npos);
}

TEST(EngineConfig, DebugFileWinsAndInvalidDebugCountsAsAbsent) {
    EngineHome home;
    // Asking this address is expected to fail, so a successful fetch shows that the debug file
    // came first.
    home.store_config("https://127.0.0.1:1/never-asked");
    fs::create_directories(home.manager.config_dir());
    std::ofstream(home.manager.config_dir() / "engine.debug.json") << R"({"z": 1, "a": {"y": 2, "b": 3}})";
    ASSERT_TRUE(home.fetch());
    // The debug file is not merged with the default, since just its own two keys appear. It is not
    // copied either: the keys come out sorted and indented.
    EXPECT_EQ(*common::read_file(home.engine_json()),
              "{\n  \"a\": {\n    \"b\": 3,\n    \"y\": 2\n  },\n  \"z\": 1\n}");
    EXPECT_EQ(home.m_out.find("从远端获取配置"), std::string::npos);

    std::ofstream(home.manager.config_dir() / "engine.debug.json") << "{broken";
    home.store_config(std::nullopt);
    ASSERT_TRUE(home.fetch());
    EXPECT_TRUE(home.m_err.starts_with("[tarnwick] 解析调试配置文件失败: ")) << home.m_err;
    EXPECT_EQ(json::parse(*common::read_file(home.engine_json())), *parse_default_engine_config());

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Called directly, this has no default to fall back on, so the broken file gives the same
    // error as the missing one below.
    auto refused = apply_debug_engine_config(home.manager.config_dir());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused.error(), "未找到调试配置文件 engine.debug.json");
    fs::remove(home.manager.config_dir() / "engine.debug.json");
    EXPECT_EQ(apply_debug_engine_config(home.manager.config_dir()).error(),
              "未找到调试配置文件 engine.debug.json");
}

TEST(EngineConfig, RemoteFetchOverHttps) {
    EngineHome home;
    const auto cert = test_support::make_test_certificate(home.env.root() / "tls");
    json routes = {
        {"/config", {{"status", 200}, {"body", R"({"model": "remote/m", "mcp": {"tool": {}}})"}}},
        {"/fail", {{"status", 500}, {"body", "boom"}}},
        {"/silent", {{"stall", true}}},
        {"/to-http", {{"status", 302}, {"headers", {{"location", "http://127.0.0.1:1/config"}}}}},
    };
    test_support::TestServer server(home.env.root() / "server", routes, &cert);
    RemoteFetchOptions options;
    // The certificate is made for this test, so the client must be told to accept it or the TLS
    // connection would fail.
    options.ca_file = cert.cert.string();

    home.store_config(server.url("/config"));
    ASSERT_TRUE(home.fetch(options)) << home.m_out;
    const json written = json::parse(*common::read_file(home.engine_json()));
    EXPECT_EQ(written["model"], "remote/m");
    EXPECT_EQ(written["mcp"], json::parse(R"({"tool": {}})"));
    // The remote text has no small_model, so this value comes from the default beneath it.
    EXPECT_EQ(written["small_model"], "nimbrel-desktop/glm-4.6v");
    auto requests = server.events("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer tok-123");
    EXPECT_EQ(requests[0]["headers"]["device-id"], "dev-1");
    EXPECT_EQ(home.m_out.find("tok-123"), std::string::npos);  // the token is never printed

    // Taken after the fetch that succeeds; the failures that follow must leave exactly this text.
    const std::string before = *common::read_file(home.engine_json());
    home.store_config(server.url("/fail"));
    EXPECT_EQ(home.fetch(options).error(), "远端配置返回错误状态码: 500 Internal Server Error");
    EXPECT_EQ(*common::read_file(home.engine_json()), before);

    // /silent stalls, so the short limit keeps the wait down to about 300 ms. It stays set for the
    // later fetches too.
    options.head_timeout_ms = 300;
    home.store_config(server.url("/silent"));
    auto silent = home.fetch(options);
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().starts_with("请求远端配置失败: ")) << silent.error();

    home.store_config(server.url("/to-http"));
    auto redirected = home.fetch(options);
    ASSERT_FALSE(redirected);
    EXPECT_TRUE(redirected.error().starts_with("请求远端配置失败: ")) << redirected.error();
    // A connection to port 1 could fail as well. The protocol in the message shows that the
    // redirect was refused for leaving HTTPS.
    EXPECT_NE(redirected.error().find("Protocol \"http\""), std::string::npos) << redirected.error();

    // No request at all for a URL that is not https.
    const size_t connections = server.events("tcp").size();
    // The first URL points at the test server itself, so an attempt would be counted. Counting tcp
    // events also catches a connection that ends before a request is sent.
    for (const std::string& url :
         {std::string("http://127.0.0.1:") + std::to_string(server.port()) + "/config", std::string()}) {
        home.store_config(url);
        EXPECT_EQ(home.fetch(options).error(), "请求远端配置失败: 远端配置地址必须使用 HTTPS") << url;
    }
    EXPECT_EQ(server.events("tcp").size(), connections);
    EXPECT_EQ(*common::read_file(home.engine_json()), before);
}

TEST(EngineConfig, StatusTexts) {
    EXPECT_EQ(common::http_status_text(404), "404 Not Found");
    // A code without a known name still gives a text, with the number kept in front.
    EXPECT_EQ(common::http_status_text(599), "599 <unknown status code>");
}

}  // namespace
