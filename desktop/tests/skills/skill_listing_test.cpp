/*
 * Runs the skill listing against real folders under a test home and compares the pages it returns
 * with what the files there say. ListingTree lays out the shared tree, list queries it with
 * standard output captured, and ids_of and find_skill pick out the part to compare. The cases
 * about changes on disk call the listing again in the same process: after a first call a file is
 * changed, and the next call must show it. They wait out the settle time before that first call,
 * so that there are kept facts to go stale. The last two cases call the helpers on values in
 * memory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <thread>

#include "skills/skill_listing.hpp"
#include "skills/skill_md_cache.hpp"
#include "skills/skill_tree.hpp"

namespace tarnwick::skills {
namespace {

using skills_test::CapturedStdout;
using skills_test::SkillsHome;
using skills_test::write_file;
namespace fs = std::filesystem;

// Built-in skills (three with market entries), custom skills and junk that must not be listed.
struct ListingTree : SkillsHome {
    // Eight skills are to be listed: four built-in ones, and c-one, folder-two, c-three and
    // link-to-skill among the custom ones. A custom id is made from the folder name and not from
    // the name in the front matter, which is why folder-two holds a skill called two. Tests below
    // count on these eight, so a skill added here changes their totals.
    ListingTree() {
        add_builtin("alpha", "alpha", "first skill");
        add_builtin("beta", "beta", "second");
        add_builtin("gamma", "Gamma-Ωμέγα", "greek name");
        add_builtin("plain", "plain", "Ünïcödé Описание");
        // The times 300, 100 and 200 are out of order, so newest first gives alpha, gamma, beta,
        // which neither file order nor name order does. The late alpha entry with 999 would show
        // if it replaced the first one, and ghost has no folder, so its entry must add no skill.
        write_file(builtin() / "cloud_market_skills.json", R"({"skills": [
            {"id": "m-alpha", "name": "alpha", "version": "1.0", "source": "USER_SHARE", "author": "someone", "updated_time": 300},
            {"id": "m-beta", "name": "beta", "version": "2.0", "source": "custom", "author": "", "updated_time": 100},
            {"id": "m-gamma", "name": "Gamma-Ωμέγα", "version": "3.0", "source": "CUSTOM", "updated_time": 200},
            {"id": "m-alpha-late", "name": "alpha", "version": "9", "updated_time": 999},
            {"id": "m-ghost", "name": "ghost", "version": "1", "updated_time": 500}]})");

        add_custom("c-one", "c-one", "custom one");
        add_custom("folder-two", "two", "custom two");
        add_custom("c-three", "c-three", "custom three");
        // The folder lies outside the custom folder and is reached only through the link below, so
        // it is listed only when links are followed.
        write_file(env.root() / "elsewhere/linked/SKILL.md",
                   skills_test::skill_md("linked", "through a link"));
        fs::create_symlink(env.root() / "elsewhere/linked", custom() / "link-to-skill");
        write_file(custom() / "custom_skills_meta.json", R"({"skills": [
            {"name": "c-one", "import_source": "MY_CREATE", "version": "1", "author": "someone-author"},
            {"name": "two", "import_source": "MY_CREATE", "version": "1"},
            {"name": "two", "import_source": "OTHER_SHARE", "version": "2", "author": "b"}]})");

        // Each of these is refused for its own reason: a plain file, a folder without SKILL.md,
        // text without front matter, front matter without a name, and a name with a byte that is
        // not UTF-8.
        write_file(builtin() / "readme.txt", "a file");
        fs::create_directories(builtin() / "empty-folder");
        write_file(custom() / "bad-front/SKILL.md", "no front matter here");
        write_file(custom() / "no-name/SKILL.md", "---\ndescription: nameless\n---\n");
        write_file(custom() / "not-utf8/SKILL.md", "---\nname: broken\xFF\n---\n");

        // The first two entries take effect and the last two must not: a built-in skill is matched
        // by its name and a custom one by its folder, so neither the market id m-alpha nor
        // custom:two disables anything.
        write_file(root() / "skills_config.json",
                   R"({"disabled_skills": ["builtin:beta", "custom:folder-two", "m-alpha", "custom:two"]})");
    }
};

std::vector<std::string> ids_of(const SkillsPage& page) {
    std::vector<std::string> ids;
    for (const SkillInfo& info : page.data) ids.push_back(info.id);
    return ids;
}

// On failure the test is marked failed and an empty page returned, so the caller goes on to its
// own checks without reading a value that is not there. The error text is evaluated only when the
// expectation fails, as the streamed part of a gtest check is skipped on success.
SkillsPage list(const UserHome& home, SkillsQuery query) {
    CapturedStdout quiet;
    auto page = get_skills_list(home, query);
    EXPECT_TRUE(page.has_value()) << page.error();
    return page ? *page : SkillsPage{};
}

// Kept as a set since the custom skills come in the order the folder is read, which the file
// system decides.
const std::set<std::string> all_custom{"custom:c-one", "custom:folder-two", "custom:c-three",
                                       "custom:link-to-skill"};

TEST(SkillsListing, FullOrderAndFields) {
    ListingTree tree;
    const SkillsPage page = list(tree.home, {.page_size = 100});
    EXPECT_EQ(page.total, 8u);
    const auto ids = ids_of(page);
    ASSERT_EQ(ids.size(), 8u);
    // Market skills newest first, then the other built-in skill, then the custom skills (listing order).
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 4),
              (std::vector<std::string>{"m-alpha", "m-gamma", "m-beta", "builtin:plain"}));
    EXPECT_EQ(std::set<std::string>(ids.begin() + 4, ids.end()), all_custom);

    const auto find = [&](const std::string& id) {
        return *std::find_if(page.data.begin(), page.data.end(),
                             [&](const SkillInfo& s) { return s.id == id; });
    };
    const SkillInfo alpha = find("m-alpha");
    EXPECT_TRUE(alpha.is_enabled);  // disabling goes by "builtin:" and the name, never the market id
    EXPECT_TRUE(alpha.is_builtin);
    EXPECT_EQ(alpha.source, "USER_SHARE");
    EXPECT_EQ(alpha.version, "1.0");  // the first market entry of a name counts
    EXPECT_EQ(alpha.author, "someone");
    EXPECT_EQ(alpha.updated_time, 300);
    EXPECT_EQ(alpha.import_source, std::nullopt);
    EXPECT_FALSE(find("m-beta").is_enabled);
    EXPECT_EQ(find("m-beta").source, "OFFICIAL");
    EXPECT_EQ(find("m-gamma").source, "CUSTOM");
    EXPECT_EQ(find("builtin:plain").source, std::nullopt);
    EXPECT_EQ(find("builtin:plain").updated_time, std::nullopt);

    const SkillInfo two = find("custom:folder-two");
    EXPECT_EQ(two.name, "two");
    EXPECT_FALSE(two.is_enabled);
    EXPECT_EQ(two.source, "CUSTOM");
    EXPECT_EQ(two.import_source, "OTHER_SHARE");  // the last metadata entry of a name counts
    EXPECT_EQ(two.version, "2");
    const SkillInfo three = find("custom:c-three");
    EXPECT_EQ(three.import_source, "MY_CREATE");
    EXPECT_EQ(three.version, std::nullopt);
    EXPECT_EQ(three.author, std::nullopt);
    EXPECT_EQ(three.updated_time, std::nullopt);
    EXPECT_EQ(find("custom:link-to-skill").name, "linked");
}

TEST(SkillsListing, TableOfArguments) {
    ListingTree tree;
    // Expected pages are cut from one full listing, so the rows hold whatever order the custom
    // folder is read in, provided that order stays the same from call to call.
    const auto full = ids_of(list(tree.home, {.page_size = 100}));
    const auto slice = [&](std::size_t begin, std::size_t end) {
        return std::vector<std::string>(full.begin() + begin, full.begin() + std::min(end, full.size()));
    };
    const std::uint64_t huge = UINT64_MAX;
    struct Row {
        std::string label;
        SkillsQuery query;
        // The number of matches before the page is cut: a page of three skills still has a total
        // of 8, and so does a page beyond the end.
        std::uint64_t total;
        std::vector<std::string> ids;  // empty with a total: compare as a set against `set`
        std::set<std::string> set = {};
    };
    // A query with a search text, made outside the table: GCC 12 takes designated search texts
    // in this table for values that may be left uninitialized.
    const auto searching = [](const char* text, SkillsQuery query = {}) {
        query.search = text;
        return query;
    };
    // Search looks in the name and description, ignoring case even outside ASCII: LPH finds alpha,
    // while alpha's author and market id find nothing. Filters and search must all hold, so custom
    // two, being disabled, is missing from the combined row. A page number or size of 0 counts as
    // 1: page 2 of size 0 is the one skill at index 1. The start is (page - 1) * size: 2^63 * 2
    // would wrap to 0, and (2^64 - 2) * (2^64 - 1) to 2, each showing skills where none belong.
    const Row rows[]{
        {"default page", {}, 8, slice(0, 8)},
        {"built-in only", {.is_builtin = true}, 4, {"m-alpha", "m-gamma", "m-beta", "builtin:plain"}},
        {"custom only", {.is_builtin = false}, 4, {}, all_custom},
        {"disabled only", {.is_enabled = false}, 2, {"m-beta", "custom:folder-two"}},
        {"enabled only",
         {.is_enabled = true},
         6,
         {},
         {"m-alpha", "m-gamma", "builtin:plain", "custom:c-one", "custom:c-three", "custom:link-to-skill"}},
        {"search inside a word", searching("LPH"), 1, {"m-alpha"}},
        {"search greek", searching("ΩΜΈΓΑ"), 1, {"m-gamma"}},
        {"search accented description", searching("ÜNÏCÖDÉ"), 1, {"builtin:plain"}},
        {"search cyrillic description", searching("описание"), 1, {"builtin:plain"}},
        {"search author finds nothing", searching("someone"), 0, {}},
        {"search id finds nothing", searching("m-alpha"), 0, {}},
        {"empty search", searching(""), 8, slice(0, 8)},
        {"search with filters",
         searching("custom", {.is_enabled = true, .is_builtin = false}),
         2,
         {},
         {"custom:c-one", "custom:c-three"}},
        {"page size 3", {.page_size = 3}, 8, slice(0, 3)},
        {"page 2 of 3", {.page_no = 2, .page_size = 3}, 8, slice(3, 6)},
        {"last partial page", {.page_no = 3, .page_size = 3}, 8, slice(6, 8)},
        {"page 0 is page 1", {.page_no = 0, .page_size = 3}, 8, slice(0, 3)},
        {"size 0 is size 1", {.page_no = 2, .page_size = 0}, 8, slice(1, 2)},
        {"beyond the end", {.page_no = 4, .page_size = 3}, 8, {}},
        {"start that would wrap to 0", {.page_no = (std::uint64_t{1} << 63) + 1, .page_size = 2}, 8, {}},
        {"start that would wrap to 2", {.page_no = huge, .page_size = huge}, 8, {}},
        {"largest page, size 1", {.page_no = huge, .page_size = 1}, 8, {}},
    };
    for (const Row& row : rows) {
        const SkillsPage page = list(tree.home, row.query);
        EXPECT_EQ(page.total, row.total) << row.label;
        const auto ids = ids_of(page);
        if (!row.set.empty()) {
            EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), row.set) << row.label;
            // The set would swallow an id listed twice; the count brings it out.
            EXPECT_EQ(ids.size(), row.set.size()) << row.label;
        } else {
            EXPECT_EQ(ids, row.ids) << row.label;
        }
    }
}

TEST(SkillsListing, MetadataFailures) {
    ListingTree tree;
    // Unreadable custom metadata: custom skills are listed with defaults.
    write_file(tree.custom() / "custom_skills_meta.json", "{broken");
    const SkillsPage page = list(tree.home, {.is_builtin = false});
    EXPECT_EQ(page.total, 4u);
    for (const SkillInfo& info : page.data) {
        // In the fixture's own metadata two has OTHER_SHARE and version 2, so finding the defaults
        // for it shows that the broken file gives nothing at all.
        EXPECT_EQ(info.import_source, "MY_CREATE") << info.id;
        EXPECT_EQ(info.version, std::nullopt) << info.id;
    }

    // An unparsable market file fails the call, even when only custom skills are asked for.
    write_file(tree.builtin() / "cloud_market_skills.json", "[");
    CapturedStdout out;
    auto failed = get_skills_list(tree.home, {.is_builtin = false});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "解析云市场配置失败: EOF while parsing a list at line 1 column 1");
    EXPECT_EQ(out.take(), "");  // nothing is printed before the files have been read

    write_file(tree.root() / "skills_config.json", "{}");
    // The market file is still broken here, so this error shows that skills_config.json is judged
    // first.
    EXPECT_EQ(get_skills_list(tree.home, {}).error(),
              "解析配置文件失败: missing field `disabled_skills` at line 1 column 2");
    EXPECT_EQ(get_skills_list(UserHome{}, {}).error(), "无法获取用户主目录");
}

// The pointer leads into the page and is valid only while that page lives. Where a test passes the
// page straight from list, it must use the result within the same expression.
const SkillInfo* find_skill(const SkillsPage& page, const std::string& id) {
    for (const SkillInfo& info : page.data)
        if (info.id == id) return &info;
    return nullptr;
}

TEST(SkillsListing, ChangesOnDiskShowInTheNextCall) {
    ListingTree tree;
    // Files older than the settle time are the ones whose facts the listing keeps between calls.
    std::this_thread::sleep_for(SkillMdScan::settle_time + std::chrono::milliseconds(100));
    const SkillsPage before = list(tree.home, {.page_size = 100});
    ASSERT_EQ(before.total, 8u);
    ASSERT_NE(find_skill(before, "custom:c-one"), nullptr);

    // Same sizes where it makes a cache keyed on size alone miss the change.
    write_file(tree.builtin() / "alpha/SKILL.md", skills_test::skill_md("alpha", "FIRST-SKILL"));
    // Two skills go (c-three and c-one) and two come (c-four and bad-front), so the total stays at
    // 8 and the changes can be told only by looking at the skills themselves.
    fs::remove_all(tree.custom() / "c-three");
    tree.add_custom("c-four", "c-four", "custom four");
    write_file(tree.custom() / "bad-front/SKILL.md", skills_test::skill_md("fixed", "now usable"));
    write_file(tree.custom() / "c-one/SKILL.md", "---\nname: c-one\xFF\n---\n");
    // Replaced by another file of the same size carrying the old modification time.
    const fs::path two = tree.custom() / "folder-two/SKILL.md";
    // With size and modification time both carried over, only other marks of the file, such as its
    // inode, can tell the new one from the old.
    const auto old_time = fs::last_write_time(two);
    write_file(tree.root() / "two.md", skills_test::skill_md("owt", "custom owt"));
    fs::last_write_time(tree.root() / "two.md", old_time);
    fs::rename(tree.root() / "two.md", two);

    const SkillsPage after = list(tree.home, {.page_size = 100});
    EXPECT_EQ(after.total, 8u);
    ASSERT_NE(find_skill(after, "m-alpha"), nullptr);
    EXPECT_EQ(find_skill(after, "m-alpha")->description, "FIRST-SKILL");
    EXPECT_EQ(find_skill(after, "custom:c-three"), nullptr);
    EXPECT_EQ(find_skill(after, "custom:c-one"), nullptr);
    ASSERT_NE(find_skill(after, "custom:c-four"), nullptr);
    EXPECT_EQ(find_skill(after, "custom:c-four")->description, "custom four");
    ASSERT_NE(find_skill(after, "custom:bad-front"), nullptr);
    EXPECT_EQ(find_skill(after, "custom:bad-front")->name, "fixed");
    ASSERT_NE(find_skill(after, "custom:folder-two"), nullptr);
    EXPECT_EQ(find_skill(after, "custom:folder-two")->name, "owt");
    // Unchanged skills keep their values.
    ASSERT_NE(find_skill(after, "builtin:plain"), nullptr);
    EXPECT_EQ(find_skill(after, "builtin:plain")->description, "Ünïcödé Описание");

    // A file rewritten right after a call, within one tick of the file system's clock, is read again.
    tree.add_custom("fresh", "fresh", "version one");
    ASSERT_NE(find_skill(list(tree.home, {.page_size = 100}), "custom:fresh"), nullptr);
    tree.add_custom("fresh", "fresh", "version two");
    const SkillsPage rewritten = list(tree.home, {.page_size = 100});
    ASSERT_NE(find_skill(rewritten, "custom:fresh"), nullptr);
    EXPECT_EQ(find_skill(rewritten, "custom:fresh")->description, "version two");
}

// The listing learns of changes from the system's notices: these are the changes a notice of a
// skill folder alone would not report.
TEST(SkillsListing, ChangesOutsideAWatchedSkillFolderShowInTheNextCall) {
    ListingTree tree;
    const fs::path elsewhere = tree.env.root() / "elsewhere";
    write_file(elsewhere / "target.md", skills_test::skill_md("via-link", "before"));
    // Here the folder is real and SKILL.md inside it is the link, the reverse of link-to-skill.
    // Writing to target.md changes nothing inside md-link itself.
    fs::create_directories(tree.custom() / "md-link");
    fs::create_symlink(elsewhere / "target.md", tree.custom() / "md-link/SKILL.md");
    // Made before the wait, so its file too is older than the settle time when the folder is moved
    // in.
    write_file(tree.env.root() / "spare/SKILL.md", skills_test::skill_md("spare", "swapped in"));
    std::this_thread::sleep_for(SkillMdScan::settle_time + std::chrono::milliseconds(100));
    const SkillsPage before = list(tree.home, {.page_size = 100});
    ASSERT_NE(find_skill(before, "custom:md-link"), nullptr);
    ASSERT_NE(find_skill(before, "custom:link-to-skill"), nullptr);

    // Files reached through a link: a linked skill folder, a SKILL.md that is a link.
    write_file(elsewhere / "linked/SKILL.md", skills_test::skill_md("linked", "edited behind the link"));
    write_file(elsewhere / "target.md", skills_test::skill_md("via-link", "after"));
    // A skill folder moved away and another moved in under its name.
    fs::rename(tree.custom() / "c-three", tree.env.root() / "c-three-away");
    fs::rename(tree.env.root() / "spare", tree.custom() / "c-three");
    const SkillsPage after = list(tree.home, {.page_size = 100});
    ASSERT_NE(find_skill(after, "custom:link-to-skill"), nullptr);
    EXPECT_EQ(find_skill(after, "custom:link-to-skill")->description, "edited behind the link");
    ASSERT_NE(find_skill(after, "custom:md-link"), nullptr);
    EXPECT_EQ(find_skill(after, "custom:md-link")->description, "after");
    ASSERT_NE(find_skill(after, "custom:c-three"), nullptr);
    EXPECT_EQ(find_skill(after, "custom:c-three")->name, "spare");
    // ...and what is watched under that name from then on is the folder moved in.
    write_file(tree.custom() / "c-three/SKILL.md", skills_test::skill_md("spare", "edited in place"));
    // An inotify watch stays with a folder and not with its path, so one left from the first call
    // would now report on the folder moved away and miss this edit.
    const SkillsPage edited = list(tree.home, {.page_size = 100});
    ASSERT_NE(find_skill(edited, "custom:c-three"), nullptr);
    EXPECT_EQ(find_skill(edited, "custom:c-three")->description, "edited in place");

    // The folder above the skills folders moved away and another made in its place: the same
    // names now stand for other files.
    fs::rename(tree.root(), tree.env.root() / "old-root");
    tree.add_custom("c-one", "c-one", "in the new root");
    const SkillsPage moved = list(tree.home, {.page_size = 100});
    // The market file, the settings and the other skills went away with the old root, so only the
    // new c-one counts; missing metadata files are no error.
    EXPECT_EQ(moved.total, 1u);
    ASSERT_NE(find_skill(moved, "custom:c-one"), nullptr);
    EXPECT_EQ(find_skill(moved, "custom:c-one")->description, "in the new root");
}

// More notices than the system keeps: the ones it dropped cannot hide a change.
TEST(SkillsListing, AChangeWhoseNoticeWasDroppedShowsInTheNextCall) {
    ListingTree tree;
    std::this_thread::sleep_for(SkillMdScan::settle_time + std::chrono::milliseconds(100));
    ASSERT_NE(find_skill(list(tree.home, {.page_size = 100}), "custom:c-one"), nullptr);

    std::size_t queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    // Two files written in turn: the system folds a notice into the one before only when they are alike.
    {
        std::ofstream first(tree.custom() / "c-one/a.txt");
        std::ofstream second(tree.custom() / "c-one/b.txt");
        // std::flush makes each turn a write of its own. With a limit of 16384 that is 16400
        // writes, more than the queue can hold.
        for (std::size_t i = 0; i < queued + 16; ++i) {
            (i % 2 == 0 ? first : second) << 'x' << std::flush;
        }
    }
    // Written last and in another folder than the flooded one, so its own notice finds the queue
    // full. The listing cannot count on hearing of this file and must show the change all the
    // same.
    write_file(tree.custom() / "c-three/SKILL.md", skills_test::skill_md("c-three", "after the flood"));
    const SkillsPage after = list(tree.home, {.page_size = 100});
    ASSERT_NE(find_skill(after, "custom:c-three"), nullptr);
    EXPECT_EQ(find_skill(after, "custom:c-three")->description, "after the flood");
}

// The metadata files are read again only when they changed; each change shows in the next call.
TEST(SkillsListing, MetadataChangesShowInTheNextCall) {
    ListingTree tree;
    std::this_thread::sleep_for(SkillMdScan::settle_time + std::chrono::milliseconds(100));
    const SkillsPage before = list(tree.home, {.page_size = 100});
    ASSERT_NE(find_skill(before, "custom:c-one"), nullptr);
    ASSERT_TRUE(find_skill(before, "custom:c-one")->is_enabled);

    // Rewritten in place, at the same sizes, and looked at once the new times have settled.
    const fs::path config = tree.root() / "skills_config.json";
    std::string disabled = skills_test::read_file(config);
    // The quoted text is 19 characters long. The new one has 14 and is filled up with five spaces,
    // which JSON ignores between elements, so the file keeps its size and a look at the size alone
    // would miss the change.
    disabled.replace(disabled.find(R"("custom:folder-two")"), 19, R"("custom:c-one"     )");
    write_file(config, disabled);
    const fs::path market = tree.builtin() / "cloud_market_skills.json";
    std::string listed = skills_test::read_file(market);
    listed.replace(listed.find(R"("version": "1.0")"), 16, R"("version": "1.1")");
    write_file(market, listed);
    const fs::path meta = tree.custom() / "custom_skills_meta.json";
    std::string metadata = skills_test::read_file(meta);
    metadata.replace(metadata.find("someone-author"), 14, "another-author");
    write_file(meta, metadata);
    // A young file is read again anyway, so the wait makes the next call depend on its noticing
    // that the files have changed.
    std::this_thread::sleep_for(SkillMdScan::settle_time + std::chrono::milliseconds(100));
    const SkillsPage after = list(tree.home, {.page_size = 100});
    ASSERT_NE(find_skill(after, "custom:c-one"), nullptr);
    EXPECT_FALSE(find_skill(after, "custom:c-one")->is_enabled);
    EXPECT_TRUE(find_skill(after, "custom:folder-two")->is_enabled);
    EXPECT_EQ(find_skill(after, "custom:c-one")->author, "another-author");
    ASSERT_NE(find_skill(after, "m-alpha"), nullptr);
    EXPECT_EQ(find_skill(after, "m-alpha")->version, "1.1");

    // Changed again at once, and then removed.
    metadata.replace(metadata.find("another-author"), 14, "third-author!!");
    write_file(meta, metadata);
    EXPECT_EQ(find_skill(list(tree.home, {.page_size = 100}), "custom:c-one")->author, "third-author!!");
    fs::remove(meta);
    // A removed file counts as one without entries, so the author is empty and not the last one
    // read.
    EXPECT_EQ(find_skill(list(tree.home, {.page_size = 100}), "custom:c-one")->author, std::nullopt);
}

TEST(SkillsListing, PrintsTheFourFolderLines) {
    SkillsHome h;
    h.add_builtin("x", "x");
    CapturedStdout out;
    ASSERT_TRUE(get_skills_list(h.home, {}).has_value());
    const std::string builtin = h.builtin().string();
    const std::string custom = h.custom().string();
    EXPECT_EQ(out.take(), "[skills] skills_config_dir: \"" + builtin +
                              "\"\n[skills] skills_config_dir exists: true\n"
                              "[skills] custom_skills_dir: \"" +
                              custom + "\"\n[skills] custom_skills_dir exists: false\n");
}

TEST(SkillsListing, HelpersPickFirstMarketAndLastCustomEntry) {
    const std::vector<CloudMarketSkillMeta> market{{"a1", "a", "1", "USER_SHARE", "x", 1},
                                                   {"a2", "a", "2", "CUSTOM", "y", 2}};
    auto info = find_cloud_market_info(market, "a");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->id, "a1");
    EXPECT_EQ(info->source, "USER_SHARE");
    EXPECT_FALSE(find_cloud_market_info(market, "A").has_value());
    for (const char* source : {"", "OFFICIAL", "official", "user_share", "ANY"}) {
        EXPECT_EQ(find_cloud_market_info({{"i", "n", "1", source, "", 0}}, "n")->source, "OFFICIAL")
            << source;
    }
    const std::vector<CustomSkillMeta> custom{{"n", "MY_CREATE", "1", {}, 0},
                                              {"n", "OTHER_SHARE", "2", {}, 0}};
    // A later entry overwrites an earlier one of the same name in the index, the opposite of the
    // market lookup above.
    EXPECT_EQ(index_custom_skills_meta(custom).at("n")->import_source, "OTHER_SHARE");
}

TEST(SkillsListing, PageBoundsSaturate) {
    // The arguments are the count, the page number, the page size and the size used when none is
    // given. With neither given, page 1 covers 0 to 20 and is cut to the 10 there are.
    EXPECT_EQ(page_bounds(10, std::nullopt, std::nullopt, 20).end, 10u);
    EXPECT_EQ(page_bounds(30, 2, std::nullopt, 20).begin, 20u);
    const PageBounds wrapped = page_bounds(10, (std::uint64_t{1} << 63) + 1, 2, 20);
    // The start, 2^63 * 2, does not fit into 64 bits; it must give an empty range instead of
    // starting again at 0.
    EXPECT_EQ(wrapped.begin, wrapped.end);
    const PageBounds near_end = page_bounds(UINT64_MAX, 2, UINT64_MAX - 1, 20);
    // The start (2 - 1) * (UINT64_MAX - 1) still fits, but adding the size again would overflow;
    // the range then holds one item.
    EXPECT_EQ(near_end.begin, UINT64_MAX - 1);
    EXPECT_EQ(near_end.end, UINT64_MAX);  // the sum saturates instead of wrapping below the start
}

}  // namespace
}  // namespace tarnwick::skills
