/*
 * Checks how a device identifier is generated, validated, migrated and stored. The first two tests
 * work on values in memory: the UUID rules, then the migration of a record to id version 3. The
 * last one runs init and verify against a configuration file in a temporary home, where a written
 * machine-id file replaces the real machine's identity. Init has to come first there, because
 * verify and the later edits work on the record it saved.
 */
#include "device_id/device_identity.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "config/config_store.hpp"
#include "platform/machine_id.hpp"
#include "support/temp_env.hpp"
#include "system/machine_identity.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::device_id;

// Must match the fingerprint computed from the machine-id text that IdentityHome writes; the
// migration table uses it just as the current value.
constexpr const char* device_fingerprint = "7e07c7f349acfdc0fb282af3f288ff05e140bfe61d87a7a94f8e356ecdc512a1";

TEST(DeviceId, UuidChecksAndGeneration) {
    // Position 14 must hold the version digit 4, and position 19 a variant digit: 9 and B pass
    // here, c does not. Letter case is ignored.
    const std::pair<const char*, bool> cases[] = {
        {"0b9d6f0e-3c1a-4f7e-9a2b-5d8c7e6f1a2b", true},   {"0B9D6F0E-3C1A-4F7E-BA2B-5D8C7E6F1A2B", true},
        {"0b9d6f0e-3c1a-1f7e-9a2b-5d8c7e6f1a2b", false},   // version 1
        {"0b9d6f0e-3c1a-4f7e-ca2b-5d8c7e6f1a2b", false},   // variant
        {"0b9d6f0e-3c1a-4f7e-9a2b-5d8c7e6f1a2", false},    // 35
        {"0b9d6f0e-3c1a-4f7e-9a2b-5d8c7e6f1a2bb", false},  // 37
        {"0b9d6f0e3-c1a-4f7e-9a2b-5d8c7e6f1a2b", false},   // hyphen misplaced
        {"0b9d6f0e-3c1a-4f7e-9a2b-5d8c7e6f1a2g", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_uuid_v4(text), valid) << text;
    // The identifiers are random, so many draws are checked. Generated ones are lower case,
    // although validation accepts upper case too.
    for (int i = 0; i < 50; ++i) {
        const std::string id = generate_device_id();
        EXPECT_TRUE(is_valid_uuid_v4(id)) << id;
        EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    }
}

TEST(DeviceId, MigrationDecisionTable) {
    const std::string valid = "0b9d6f0e-3c1a-4f7e-9a2b-5d8c7e6f1a2b";
    // One row of the table: the record before migration, then the expected result. new_id tells
    // whether the identifier is replaced or must stay as it was.
    struct Case {
        std::optional<std::string> id;
        std::optional<std::uint8_t> version;
        std::optional<std::string> mac;
        std::optional<std::string> fingerprint;
        std::optional<bool> changed;  // nullopt: error
        bool new_id;
    };
    // Rows three to five each show one reason to save again while the identifier stays: a missing
    // version, a leftover MAC address, a different fingerprint. The last row has none of them and
    // must report no change.
    const Case cases[] = {
        {std::nullopt, 3, std::nullopt, device_fingerprint, std::nullopt, false},
        {"mac-based-old-id", 2, "aa:bb", device_fingerprint, true, true},
        {valid, std::nullopt, "aa:bb", device_fingerprint, true, false},
        {valid, 3, "aa:bb", device_fingerprint, true, false},
        {valid, 3, std::nullopt, "other", true, false},
        {valid, 3, std::nullopt, device_fingerprint, false, false},
    };
    for (const auto& c : cases) {
        // The record starts with an update time of 1, so any other value afterwards shows that
        // migration touched it.
        config::AppConfig record = config::make_default_config(1);
        record.device_id = c.id;
        record.id_version = c.version;
        record.mac_address = c.mac;
        record.system_fingerprint = c.fingerprint;
        testing::internal::CaptureStdout();
        auto changed = migrate_device_id(record, device_fingerprint);
        // Ending the capture before the error branch matters: googletest aborts if the next row
        // starts a capture while one is still active.
        const std::string out = testing::internal::GetCapturedStdout();
        if (!c.changed) {
            EXPECT_EQ(changed.error(), "设备ID不存在，请先初始化");
            continue;
        }
        ASSERT_TRUE(changed);
        EXPECT_EQ(*changed, *c.changed);
        EXPECT_EQ(record.id_version, std::optional<std::uint8_t>(3));
        EXPECT_FALSE(record.mac_address);
        EXPECT_EQ(record.system_fingerprint, device_fingerprint);
        // The update time moves exactly when a change is reported, so an unchanged record keeps
        // the 1.
        EXPECT_EQ(record.updated_at != std::optional<std::uint64_t>(1), *c.changed);
        if (c.new_id) {
            EXPECT_TRUE(is_valid_uuid_v4(*record.device_id));
            EXPECT_NE(
                out.find("检测到旧版或无效设备ID，迁移为随机UUID: mac-based-old-id -> " + *record.device_id),
                std::string::npos);
        } else {
            EXPECT_EQ(record.device_id, c.id);
        }
    }
}

// A temporary home with a known machine identity. env is declared before manager because the
// manager's paths are built from it.
struct IdentityHome {
    test_support::TempEnv env;
    config::ConfigManager manager{env.config_home() / "app", env.config_home() / "app" / "config.json",
                                  env.documents() / "Tarnwick"};
    IdentityHome() {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the source below can read it.
        std::ofstream(env.root() / "machine-id") << "0123456789abcdef0123456789abcdef\n";
        system::set_machine_guid_source(
            [p = env.root() / "machine-id"] { return platform::read_machine_guid_from({p}); });
    }
    // The source is set outside this object, so it is reset here, while env still exists;
    // otherwise later tests would read a path from this home.
    ~IdentityHome() { system::set_machine_guid_source({}); }
    std::string file() const { return *common::read_file(manager.config_path()); }
};

TEST(DeviceId, InitAndVerifyOnAStoredRecord) {
    IdentityHome home;
    testing::internal::CaptureStdout();
    auto id = init_device_id(home.manager);
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(is_valid_uuid_v4(*id));
    auto stored = nlohmann::json::parse(home.file());
    EXPECT_EQ(stored["deviceId"], *id);
    EXPECT_EQ(stored["idVersion"], 3);
    EXPECT_EQ(stored["systemFingerprint"], device_fingerprint);

    // The raw file text is compared, so even a rewrite that changed just a timestamp would be
    // noticed.
    const std::string before = home.file();
    EXPECT_EQ(init_device_id(home.manager).error(), "设备ID已经存在，无需重复初始化");
    EXPECT_EQ(home.file(), before);
    EXPECT_TRUE(*verify_device_id(home.manager));
    EXPECT_EQ(home.file(), before);  // a second verify saves nothing
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("生成随机设备ID: " + *id), std::string::npos);
    EXPECT_NE(out.find("ID版本: 3\n设备ID验证成功"), std::string::npos) << out;

    // An earlier-scheme identifier is replaced; a valid upper-case one is kept.
    for (const std::string& stored_id :
         {std::string("legacy-id"), std::string("0B9D6F0E-3C1A-4F7E-9A2B-5D8C7E6F1A2B")}) {
        auto record = *config::read_config(home.manager);
        record.device_id = stored_id;
        // Without a version even a valid UUID needs migrating, so both rounds must save and print
        // the message.
        record.id_version.reset();
        ASSERT_TRUE(config::save_config(home.manager, record));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(*verify_device_id(home.manager));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("旧版设备ID已迁移并保存"), std::string::npos);
        auto after = *config::read_config(home.manager);
        // Both sides are false for "legacy-id" and true for the UUID, which must come back with
        // its upper-case letters.
        EXPECT_EQ(after.device_id == stored_id, stored_id != "legacy-id") << stored_id;
        EXPECT_EQ(after.id_version, std::optional<std::uint8_t>(3));
    }
}

}  // namespace
