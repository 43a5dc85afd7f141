/*
 * Checks how SKILL.md text is parsed and how skill names are judged, by tables of inputs with
 * their exact results. The parser, the UTF-8 check and the two name rules are called directly on
 * values in memory. The texts with broken byte sequences go in through GuardedBytes, which ends
 * right before a protected page, so a read past the end stops the test program instead of passing
 * unnoticed.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "skills/skill_md.hpp"
#include "skills/skill_names.hpp"
#include "skills/unicode_text.hpp"

namespace tarnwick::skills {
namespace {

struct FrontMatterRow {
    std::string text;
    std::optional<std::pair<std::string, std::string>> expected;  // name, description
};

TEST(ParseSkillMd, TableOfFrontMatters) {
    using P = std::pair<std::string, std::string>;
    // The front matter closes at the first --- found, even inside a line, so ab---cd gives the
    // name ab and the description after it is lost. Further lines join a description with one
    // space each: x, an empty line and y give x, two spaces and y. A line with a colon counts as
    // another key, so intro: list drops itself and the line after it. Of repeated names the last
    // counts, and an empty one leaves no name, while repeated descriptions are joined.
    const std::vector<FrontMatterRow> rows{
        {"---\nname: a\ndescription: b\n---\nbody", P{"a", "b"}},
        {"\n  \n\t---\nname: a\n---", P{"a", ""}},
        {"\xEF\xBB\xBF---\nname: a\n---", std::nullopt},
        {"\xE3\x80\x80---\nname: a\n---", P{"a", ""}},  // U+3000 is white space
        {"name: a\n---\n---", std::nullopt},
        {"---\nname: a\n", std::nullopt},
        {"---", std::nullopt},
        {"--", std::nullopt},
        {"---name: a\n---", P{"a", ""}},
        {"---\nname: ab---cd\ndescription: later\n---", P{"ab", ""}},
        {"---\nname: a\n------\n", P{"a", ""}},
        {"---\nname: \"quoted\"\n---", P{"\"quoted\"", ""}},
        {"---\nname: a\ndescription: |\n  first line\n  second line\n---", P{"a", "first line second line"}},
        {"---\nname: a\ndescription: one\n  first\n  second\n---", P{"a", "one first second"}},
        {"---\nname: a\ndescription:\n  only\n---", P{"a", " only"}},
        {"---\nname: a\ndescription: |\n  x\n\n  y\n---", P{"a", "x  y"}},
        {"---\nname: a\ndescription: |\n  intro: list\n  after\n---", P{"a", ""}},
        {"---\nname: a\ndescription: text\nother: 1\n  dropped\n---", P{"a", "text"}},
        {"---\ndescription: d1\nname: a\ndescription: d2\n---", P{"a", "d1 d2"}},
        {"---\nname: a\nname: b\n---", P{"b", ""}},
        {"---\nname: a\nname:\n---", std::nullopt},
        {"---\nName: a\nDescription: b\n---", std::nullopt},
        {"---\r\nname: a\r\ndescription: |\r\n  x\r\n  y\r\n---\r\n", P{"a", "x y"}},
        {"---\nname\xEF\xBC\x9A a\n---", std::nullopt},  // a full-width colon is no colon
        {"---\n  name  :   spaced out \t\n---", P{"spaced out", ""}},
        {"---\nname: a\ndescription: \xC2\xA0padded\xE2\x80\x83\n---", P{"a", "padded"}},
        {"---\nname: a\ndescription: \xEF\xBB\xBFkept\n---", P{"a", "\xEF\xBB\xBFkept"}},
    };
    for (const FrontMatterRow& row : rows) {
        auto front = parse_skill_md(row.text);
        if (!row.expected) {
            EXPECT_FALSE(front.has_value()) << row.text;
            continue;
        }
        ASSERT_TRUE(front.has_value()) << row.text;
        EXPECT_EQ(front->name, row.expected->first) << row.text;
        EXPECT_EQ(front->description, row.expected->second) << row.text;
    }
}

// Bytes that end right before a page no one may read: a read past their end faults at once.
class GuardedBytes {
  public:
    // The text is pushed against the barred second page: with pages of 4096 bytes, 3 bytes start
    // at offset 4093. The bytes must fit into one page.
    explicit GuardedBytes(const std::string& bytes)
        : m_page(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
        m_base = static_cast<char*>(
            ::mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ::mprotect(m_base + m_page, m_page, PROT_NONE);
        m_text = m_base + m_page - bytes.size();
        std::memcpy(m_text, bytes.data(), bytes.size());
        m_size = bytes.size();
    }
    ~GuardedBytes() { ::munmap(m_base, 2 * m_page); }
    std::string_view view() const { return {m_text, m_size}; }

  private:
    std::size_t m_page;
    char* m_base = nullptr;
    char* m_text = nullptr;
    std::size_t m_size = 0;
};

TEST(ParseSkillMd, BytesThatAreNotUtf8GiveNothingAndAreReadOnlyWithinBounds) {
    // The whole text is checked, so a broken sequence after the closing dashes refuses it too.
    // Several rows end inside a sequence: the byte C3 announces two bytes and only one is there,
    // so reading the second would fault.
    const std::vector<std::string> rows{
        "\xAD",
        "\xC3",
        " \xE3\x80",
        "---\nname: a\n---\xF0\x9F\x98",
        "---\nname: a\xFF\n---",
        "---\nname: a\ndescription: \xE2\x80\n---",
        "---\nname: \xC0\xAF\n---",      // an overlong form
        "---\nname: \xED\xA0\x80\n---",  // a surrogate
        "\xE2\x80\x83---\nname: a\n---\xE2",
    };
    for (const auto& row : rows) {
        GuardedBytes guarded(row);
        EXPECT_FALSE(parse_skill_md(guarded.view()).has_value()) << testing::PrintToString(row);
    }
}

TEST(Utf8Check, SequencesAtEveryOffsetOfAnAsciiRun) {
    // ASCII runs are checked a word at a time: a sequence must be judged the same at any offset.
    const std::vector<std::pair<std::string, bool>> sequences{
        {"\xC3\xA9", true},  {"\xE6\x8A\x80", true},  {"\xF0\x9F\x98\x80", true},
        {"\xFF", false},     {"\xC3", false},         {"\xE2\x80", false},
        {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
        {"\x80", false},
    };
    for (const auto& [sequence, valid] : sequences) {
        // With words of eight bytes these offsets put the sequence at each place in a word and
        // across a word's edge, after zero, one or two whole words of ASCII.
        for (std::size_t offset = 0; offset <= 17; ++offset) {
            // A tail of 0 sets the sequence right against the barred page, and one of 9 leaves
            // more than a word to check after it.
            for (std::size_t tail : {0u, 1u, 9u}) {
                const std::string text = std::string(offset, 'a') + sequence + std::string(tail, 'b');
                GuardedBytes guarded(text);
                EXPECT_EQ(is_valid_utf8(guarded.view()), valid) << testing::PrintToString(text);
            }
        }
    }
}

TEST(ValidateSkillName, TableOfNames) {
    const auto bad_char = [](const std::string& name, const std::string& c) {
        return "技能名称 '" + name + "' 包含 Windows 不允许的字符 '" + c +
               "'，请修改 SKILL.md 中的 name 字段";
    };
    const auto reserved = [](const std::string& name) {
        return "技能名称 '" + name + "' 是 Windows 保留名称，请修改 SKILL.md 中的 name 字段";
    };
    const auto metadata = [](const std::string& name) {
        return "技能名称 '" + name + "' 是保留名称，请修改 SKILL.md 中的 name 字段";
    };
    // The length is given because the text would otherwise end at its zero byte.
    const std::string nul("a\0b", 3);
    // A slash is looked for first and has its own message, so a\b/c names the slash although the
    // backslash stands before it. The other characters are tried in a fixed order, not in that of
    // the name: a|b:c names the colon. Reserved names are compared whole and without case, so
    // con.txt and COM10 pass.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows{
        {"", "技能名称不能为空"},
        {" \t\xE3\x80\x80", "技能名称不能为空"},
        {"a/b", "技能名称 'a/b' 包含不允许的字符 '/'，请修改 SKILL.md 中的 name 字段"},
        {"a\\b/c", "技能名称 'a\\b/c' 包含不允许的字符 '/'，请修改 SKILL.md 中的 name 字段"},
        {"a|b:c", bad_char("a|b:c", ":")},
        {"a\\b", bad_char("a\\b", "\\")},
        {"what?", bad_char("what?", "?")},
        {"\"q\"", bad_char("\"q\"", "\"")},
        {"<x>", bad_char("<x>", "<")},
        {"a*", bad_char("a*", "*")},
        {nul, bad_char(nul, std::string(1, '\0'))},
        {".", bad_char(".", ".")},
        {"..", bad_char("..", ".")},
        {"name.", bad_char("name.", ".")},
        {" name ", bad_char(" name ", " ")},
        {"con", reserved("con")},
        {"Com1", reserved("Com1")},
        {"lPt9", reserved("lPt9")},
        {"con.txt", std::nullopt},
        {"COM0", std::nullopt},
        {"LPT10", std::nullopt},
        {"COM10", std::nullopt},
        {"会议纪要", std::nullopt},
        {"a.b", std::nullopt},
        {"tab\there", std::nullopt},
        {"Skills_Config.JSON", metadata("Skills_Config.JSON")},
        {"custom_skills_meta.json", metadata("custom_skills_meta.json")},
        {"EVOLUTION_skills_meta.json", metadata("EVOLUTION_skills_meta.json")},
        {"cloud_Market_skills.Json", metadata("cloud_Market_skills.Json")},
        {"cloud_market_skills.json.bak", std::nullopt},
    };
    for (const auto& [name, expected] : rows) {
        EXPECT_EQ(validate_skill_name(name), expected) << name;
    }
}

// This rule is looser than validate_skill_name: con passes here though it is refused there.
TEST(SkillFolderName, CommandNameRule) {
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("a\\b"), std::string("a:b"), std::string("x\0y", 3)}) {
        EXPECT_FALSE(is_skill_folder_name(bad)) << bad;
    }
    for (const char* good : {"a", "...", "a.b", " ", "名字", "con"})
        EXPECT_TRUE(is_skill_folder_name(good)) << good;
}

}  // namespace
}  // namespace tarnwick::skills
