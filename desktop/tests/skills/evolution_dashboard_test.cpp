/*
 * Builds skill homes on disk and checks the dashboard that `get_evolution_dashboard` derives from
 * them: the counts for today, week and month, the joined entries and the paging. An entry needs
 * both a custom skill folder and a registration, which `register_skills` writes from the texts of
 * `evolution_entry`. The current time is passed in, so results do not depend on the day of the
 * run. Counting follows the process's time zone, so `TimeZone` must be in place before `local`
 * turns a date into seconds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "skills/evolution_dashboard.hpp"
#include "skills/skill_tree.hpp"

namespace tarnwick::skills {
namespace {

using skills_test::SkillsHome;
using skills_test::write_file;

// Sets TZ for one test and puts the previous zone back afterwards.
class TimeZone {
  public:
    // The old value is copied into a string before `setenv`, which may invalidate the pointer from
    // `getenv`. `tzset` makes the C library take up the new zone.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_previous = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // The zone is global to the process, so it must be restored or later tests would count in the
    // wrong zone.
    ~TimeZone() {
        if (m_previous) {
            ::setenv("TZ", m_previous->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    // Nullopt means TZ was not set at all, which is not the same as an empty value; the destructor
    // then removes the variable.
    std::optional<std::string> m_previous;
};

// Seconds of a local date and time in the current zone.
Seconds local(int year, int month, int day, int hour, int minute) {
    std::tm parts{};
    // `tm` counts years from 1900 and months from 0, so June 2025 becomes 125 and 5.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    // Lets `mktime` find out whether summer time applies. With 0, a New York time in June would
    // come out one hour late.
    parts.tm_isdst = -1;
    return static_cast<Seconds>(std::mktime(&parts));
}

// The short array form: name, created, updated. The name is inserted without JSON escaping, so it
// must not contain quotes or backslashes.
std::string evolution_entry(const std::string& name, Seconds created, Seconds updated) {
    return fmt::format(R"(["{}", {}, {}])", name, created, updated);
}

// Replaces the whole metadata file, so all entries of a test go in with one call.
void register_skills(const SkillsHome& h, const std::vector<std::string>& entries) {
    std::string list;
    for (const std::string& entry : entries) list += (list.empty() ? "" : ", ") + entry;
    write_file(h.custom() / "evolution_skills_meta.json", R"({"skills": [)" + list + "]}");
}

// "Today" means the same local date, not the last 24 hours: at 00:10, yesterday 23:30 no longer
// counts. Weeks start on Sunday and also end with the year: Sunday 29 December 2024 and Wednesday
// 1 January 2025 share seven days but not a week count. A month needs the same year and month, so
// 30 November is in the week of 1 December but not in its month.
TEST(EvolutionDashboard, CountsByLocalDate) {
    struct Row {
        const char* zone;
        std::string label;
        std::array<int, 5> now;
        std::array<int, 5> created;  // a local date and time, unless `raw` is set
        // For times that no local date expresses; `created` is then ignored. The millisecond row
        // is the moment of its own `now` times 1000, which read as seconds lies far in the future
        // and counts nowhere.
        std::optional<Seconds> raw;
        bool today, week, month;
    };
    const std::vector<Row> rows{
        {"Asia/Shanghai", "same day", {2025, 6, 18, 10, 0}, {2025, 6, 18, 0, 5}, {}, true, true, true},
        {"Asia/Shanghai",
         "yesterday 23:30",
         {2025, 6, 18, 0, 10},
         {2025, 6, 17, 23, 30},
         {},
         false,
         true,
         true},
        {"Asia/Shanghai",
         "Saturday seen from Sunday",
         {2025, 6, 15, 0, 10},
         {2025, 6, 14, 23, 59},
         {},
         false,
         false,
         true},
        {"Asia/Shanghai",
         "Sunday starts the week",
         {2025, 6, 21, 23, 0},
         {2025, 6, 15, 0, 0},
         {},
         false,
         true,
         true},
        {"Asia/Shanghai",
         "1 January against late December",
         {2025, 1, 1, 10, 0},
         {2024, 12, 31, 20, 0},
         {},
         false,
         false,
         false},
        {"Asia/Shanghai",
         "week 00 against week 52",
         {2025, 1, 1, 10, 0},
         {2024, 12, 29, 12, 0},
         {},
         false,
         false,
         false},
        {"America/New_York",
         "before the spring change",
         {2025, 3, 9, 12, 0},
         {2025, 3, 9, 0, 30},
         {},
         true,
         true,
         true},
        {"America/New_York",
         "after the spring change",
         {2025, 3, 9, 12, 0},
         {2025, 3, 9, 3, 30},
         {},
         true,
         true,
         true},
        {"America/New_York",
         "the day after the change",
         {2025, 3, 10, 0, 30},
         {2025, 3, 9, 1, 30},
         {},
         false,
         true,
         true},
        {"America/New_York",
         "autumn change day",
         {2025, 11, 2, 23, 30},
         {2025, 11, 2, 0, 30},
         {},
         true,
         true,
         true},
        {"America/New_York",
         "last day of the month",
         {2025, 12, 1, 0, 30},
         {2025, 11, 30, 23, 30},
         {},
         false,
         true,
         false},
        {"America/New_York",
         "milliseconds",
         {2025, 6, 18, 10, 0},
         {},
         Seconds{1750255200000},
         false,
         false,
         false},
        {"America/New_York", "negative time", {2025, 6, 18, 10, 0}, {}, Seconds{-1}, false, false, false},
        {"America/New_York",
         "far beyond any calendar",
         {2025, 6, 18, 10, 0},
         {},
         Seconds{INT64_MAX},
         false,
         false,
         false},
    };
    for (const Row& row : rows) {
        // Has to come before both calls of `local`, which read the current zone. It is undone at
        // the end of each row, so the next row starts from the original zone.
        TimeZone zone(row.zone);
        SkillsHome h;
        h.add_custom("evo", "evo");
        const Seconds created =
            row.raw ? *row.raw
                    : local(row.created[0], row.created[1], row.created[2], row.created[3], row.created[4]);
        register_skills(h, {evolution_entry("evo", created, 1)});
        const Seconds now = local(row.now[0], row.now[1], row.now[2], row.now[3], row.now[4]);
        auto dashboard = get_evolution_dashboard(h.home, std::nullopt, std::nullopt, now);
        ASSERT_TRUE(dashboard.has_value()) << row.label;
        // The total includes entries whose time fits no period, even -1 and INT64_MAX.
        EXPECT_EQ(dashboard->total, 1u) << row.label;
        EXPECT_EQ(dashboard->today_count, row.today ? 1u : 0u) << row.label;
        EXPECT_EQ(dashboard->week_count, row.week ? 1u : 0u) << row.label;
        EXPECT_EQ(dashboard->month_count, row.month ? 1u : 0u) << row.label;
    }
}

TEST(EvolutionDashboard, WithoutRegistrationsEverythingIsZero) {
    SkillsHome h;
    // A custom skill alone does not make an evolution skill; without a registration it is left
    // out.
    h.add_custom("a", "a");
    auto dashboard = get_evolution_dashboard(h.home, std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(dashboard.has_value());
    EXPECT_EQ(to_json(*dashboard).dump(),
              R"({"today_count":0,"week_count":0,"month_count":0,"total":0,"data":[]})");
    // Unreadable evolution or custom metadata, or no custom folder, are no errors either.
    write_file(h.custom() / "evolution_skills_meta.json", "{");
    EXPECT_EQ(get_evolution_dashboard(h.home, std::nullopt, std::nullopt, 0)->total, 0u);
    SkillsHome empty;
    EXPECT_EQ(get_evolution_dashboard(empty.home, std::nullopt, std::nullopt, 0)->total, 0u);
    // The disabled list is the one file that must read.
    write_file(h.root() / "skills_config.json", "[]");
    EXPECT_EQ(
        get_evolution_dashboard(h.home, std::nullopt, std::nullopt, 0).error(),
        "解析配置文件失败: invalid length 0, expected struct SkillsConfig with 1 element at line 1 column 2");
    // A default `UserHome` has no home folder. That is reported as an error, unlike a home that
    // merely lacks the skill files.
    EXPECT_EQ(get_evolution_dashboard(UserHome{}, std::nullopt, std::nullopt, 0).error(),
              "无法获取用户主目录");
}

TEST(EvolutionDashboard, EntriesComeFromFoldersAndBothMetadataFiles) {
    SkillsHome h;
    // Folder name and front matter name differ on purpose: the id is built from the folder, while
    // both metadata files are searched by the front matter name.
    h.add_custom("folder-x", "registered", "from the front matter");
    h.add_custom("twin-1", "twin");
    h.add_custom("twin-2", "twin");
    h.add_custom("unregistered", "unregistered");
    write_file(
        h.custom() / "custom_skills_meta.json",
        R"({"skills": [{"name": "registered", "import_source": "MY_CREATE", "version": "3", "author": "me"}]})");
    // Of two registrations for "twin" the later one wins, so both twin folders get created 5,
    // updated 30 and "p1". "ghost" has no folder and is dropped, although its 99 would sort it
    // first. Three entries remain.
    register_skills(h,
                    {evolution_entry("registered", 1, 10), R"(["twin", 2, 20, "p-old"])",
                     R"(["twin", 5, 30, "p1", "s1", "persona", "chat"])", evolution_entry("ghost", 1, 99)});
    // Only `custom:` plus the folder name disables a custom skill. The other three spellings, a
    // bare folder, a `builtin:` prefix and the front matter name, must leave `folder-x` enabled.
    write_file(
        h.root() / "skills_config.json",
        R"({"disabled_skills": ["custom:twin-1", "folder-x", "builtin:folder-x", "custom:registered"]})");
    auto dashboard = get_evolution_dashboard(h.home, std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(dashboard.has_value());
    ASSERT_EQ(dashboard->total, 3u);
    const auto& data = dashboard->data;
    // The twins (updated 30) come first in listing order, then the other one (updated 10).
    EXPECT_EQ(std::set<std::string>({data[0].id, data[1].id}),
              (std::set<std::string>{"custom:twin-1", "custom:twin-2"}));
    // The order of the twins is left open, since both were updated at 30. The shared values are
    // therefore checked on both, and the enabled flag follows the id.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(data[i].created_time, 5);
        EXPECT_EQ(data[i].proxy_id, "p1");
        EXPECT_EQ(data[i].session_name, "chat");
        EXPECT_EQ(data[i].is_enabled, data[i].id != "custom:twin-1");
    }
    const EvolutionSkillInfo& x = data[2];
    EXPECT_EQ(x.id, "custom:folder-x");
    EXPECT_EQ(x.name, "registered");
    EXPECT_EQ(x.description, "from the front matter");
    EXPECT_TRUE(x.is_enabled);
    EXPECT_EQ(x.version, "3");
    EXPECT_EQ(x.author, "me");
    // A registration with three elements has no origin data; those fields are empty and appear in
    // the JSON as null, not left out.
    EXPECT_EQ(x.proxy_id, std::nullopt);
    EXPECT_EQ(
        to_json(x).dump(),
        R"({"id":"custom:folder-x","name":"registered","description":"from the front matter","is_enabled":true,)"
        R"("version":"3","author":"me","created_time":1,"updated_time":10,"proxy_id":null,"session_id":null,)"
        R"("proxy_name":null,"session_name":null})");
}

TEST(EvolutionDashboard, PagesOfTheSortedList) {
    SkillsHome h;
    std::vector<std::string> entries;
    for (int i = 1; i <= 25; ++i) {
        const std::string name = fmt::format("skill-{:02}", i);
        h.add_custom(name, name);
        // Higher numbers get lower update times, 999 down to 975, so newest first equals the order
        // of the names.
        entries.push_back(evolution_entry(name, 0, 1000 - i));  // skill-01 is the newest
    }
    register_skills(h, entries);
    const auto names = [&](std::optional<std::uint64_t> page, std::optional<std::uint64_t> size) {
        std::vector<std::string> out;
        // Kept in a variable: a range over a member of the temporary result would outlive it.
        const auto dashboard = get_evolution_dashboard(h.home, page, size, 0);
        for (const auto& info : dashboard.value().data) out.push_back(info.name);
        return out;
    };
    // Page 3 of size 10 skips 20 of the 25 entries and gets the last 5.
    EXPECT_EQ(names(3, 10),
              (std::vector<std::string>{"skill-21", "skill-22", "skill-23", "skill-24", "skill-25"}));
    EXPECT_EQ(names(std::nullopt, std::nullopt).size(), 10u);
    // Page 0 is treated as page 1, and a size of 0 as 1, so page 2 of size 0 is just the second
    // entry.
    EXPECT_EQ(names(0, std::nullopt).front(), "skill-01");
    EXPECT_EQ(names(2, 0), std::vector<std::string>{"skill-02"});
    EXPECT_TRUE(names(4, 10).empty());
    // The offset would be 2^63 times 2, which wraps to 0 in 64 bits and would return the first
    // page. The answer must be empty.
    EXPECT_TRUE(names((std::uint64_t{1} << 63) + 1, 2).empty());
    // A page past the end still reports the total of the full list.
    auto beyond = get_evolution_dashboard(h.home, 9, 10, 0);
    EXPECT_EQ(beyond->total, 25u);
}

}  // namespace
}  // namespace tarnwick::skills
