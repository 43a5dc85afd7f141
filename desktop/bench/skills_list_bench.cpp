// Figures for the skills listing at 500, 5,000 and 50,000 skills in a temporary home, timed
// through the command body (wall clock and processor time) and through the IPC dispatcher with
// the serial worker, beside the anchor: the same folders listed and every SKILL.md read and
// parsed again on each call, as a listing without its cache does, its runs alternated with the
// first page's. Prints medians and minimums, asserts nothing.
//   skills_list_bench [skill count...]   (default 500 5000 50000)

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/async_runtime.hpp"
#include "base/serial_worker.hpp"
#include "commands/skills_commands.hpp"
#include "skills/skill_listing.hpp"
#include "skills/skill_md.hpp"
#include "skills/skill_md_cache.hpp"
#include "support/queue_application.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// 1 to 2 KiB of mixed Chinese and ASCII text.
std::string skill_text(const std::string& name, int i, bool findable) {
    std::string description = fmt::format("技能 {} 的说明：处理 workspace 文件与报告 number {}", name, i);
    if (findable) description += " 罕见标记 rare-token";
    std::string text =
        fmt::format("---\nname: {}\ndescription: {}\n---\n\n# {}\n\n", name, description, name);
    const std::size_t target = 1024 + static_cast<std::size_t>(i % 1024);
    while (text.size() < target)
        text += "按步骤读取文件，整理结果并输出 Markdown 表格。Read the files, summarise, write a table.\n";
    return text;
}

// `count` skills, half built-in (a fifth of those with market entries), half custom; every
// tenth disabled; one in a hundred carries the rare search word.
fs::path make_home(int count) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "tarnwick-bench-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    const fs::path root = home / ".config/tarnwick";
    std::string market = "{\"skills\": [";
    std::string meta = "{\"skills\": [";
    std::string disabled = "{\"disabled_skills\": [";
    const int half = count / 2;
    for (int i = 0; i < half; ++i) {
        const std::string name = fmt::format("builtin-skill-{:05}", i);
        write(root / "skills" / name / "SKILL.md", skill_text(name, i, i % 100 == 0));
        if (i < half / 5)
            market += fmt::format(
                "{}{{\"id\": \"m{}\", \"name\": \"{}\", \"version\": \"1.0\", \"updated_time\": {}}}",
                i ? ", " : "", i, name, 1700000000 + i);
        if (i % 10 == 0) disabled += fmt::format("{}\"builtin:{}\"", i ? ", " : "", name);
    }
    for (int i = 0; i < half; ++i) {
        const std::string name = fmt::format("custom-skill-{:05}", i);
        write(root / "custom_skills" / name / "SKILL.md", skill_text(name, i, i % 100 == 0));
        meta += fmt::format("{}{{\"name\": \"{}\", \"import_source\": \"MY_CREATE\", \"version\": \"1\"}}",
                            i ? ", " : "", name);
        if (i % 10 == 0) disabled += fmt::format(", \"custom:{}\"", name);
    }
    write(root / "skills/cloud_market_skills.json", market + "]}");
    write(root / "custom_skills/custom_skills_meta.json", meta + "]}");
    write(root / "skills_config.json", disabled + "]}");
    return home;
}

// Processor time of the whole process: on a loaded machine the wall clock also counts the time
// other programs held the processors.
double cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The anchor: both folders listed and every SKILL.md read and parsed, with nothing kept.
std::size_t read_every_skill(const fs::path& root) {
    std::size_t usable = 0;
    for (const char* folder : {"skills", "custom_skills"}) {
        for (const auto& entry : fs::directory_iterator(root / folder)) {
            if (!entry.is_directory()) continue;
            if (auto text = skills::read_skill_md(entry.path()); text && skills::parse_skill_md(*text))
                ++usable;
        }
    }
    return usable;
}

// The floor of a listing that sees every change: one stat per skill, on one thread.
void stat_every_skill(const fs::path& root) {
    struct stat info {};
    for (const char* folder : {"skills", "custom_skills"}) {
        for (const auto& entry : fs::directory_iterator(root / folder)) {
            (void)::stat((entry.path() / "SKILL.md").c_str(), &info);
        }
    }
}

struct Case {
    std::string label;
    nlohmann::json args;
};

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.95)};
}

skills::SkillsQuery query_of(const nlohmann::json& args) {
    skills::SkillsQuery q;
    if (args.contains("search")) q.search = args["search"].get<std::string>();
    if (args.contains("isEnabled")) q.is_enabled = args["isEnabled"].get<bool>();
    if (args.contains("isBuiltin")) q.is_builtin = args["isBuiltin"].get<bool>();
    if (args.contains("pageNo")) q.page_no = args["pageNo"].get<std::uint64_t>();
    if (args.contains("pageSize")) q.page_size = args["pageSize"].get<std::uint64_t>();
    return q;
}

void run_size(int count, std::FILE* report) {
    const fs::path home = make_home(count);
    ::setenv("HOME", home.c_str(), 1);
    const fs::path root = home / ".config/tarnwick";
    // Skills are on disk before the program starts: files younger than the settle time are read
    // on every call, as their times could still hide a change.
    std::this_thread::sleep_for(skills::SkillMdScan::settle_time + std::chrono::milliseconds(200));

    test_support::QueueApplication application;
    base::StateRegistry states;
    base::AsyncRuntime runtime{1};
    base::AppHandle app(application, states, runtime, {});
    auto worker = std::make_shared<base::SerialWorker>();
    states.manage(worker);
    base::CommandTable table;
    commands::register_skills_commands(table);

    const std::vector<Case> cases{
        {"first page", {{"pageNo", 1}, {"pageSize", 20}}},
        {"middle page", {{"pageNo", count / 40}, {"pageSize", 20}}},
        {"search ~1%", {{"search", "RARE-TOKEN"}}},
        {"search none", {{"search", "没有这个词 nothing"}}},
        {"isEnabled false", {{"isEnabled", false}}},
        {"isBuiltin false", {{"isBuiltin", false}}},
    };
    const int runs = count >= 50000 ? 7 : 20;
    fmt::print(report, "\n{} skills ({} warm runs per case, milliseconds)\n", count, runs);
    {
        // The first call of the process reads every SKILL.md; later ones check each with a stat.
        const auto start = std::chrono::steady_clock::now();
        auto page = skills::get_skills_list(skills::user_home(), query_of(cases.front().args));
        const std::string text = skills::compact_text(skills::to_json(*page)).value();
        fmt::print(report, "first call of the process (first page, body): {:.2f} ms\n", ms_since(start));
    }
    fmt::print(report, "{:<18} {:>12} {:>10} {:>12} {:>10} {:>14} {:>14} {:>8}\n", "case", "body median",
               "body min", "body p95", "body cpu", "dispatch median", "dispatch p95", "total");
    // The anchor's runs alternate with the first page's, one before the other in turn, so that a
    // change of the machine's load meets both.
    std::vector<double> anchor_ms, first_page_ms, stat_ms;
    std::size_t usable = 0;
    for (const Case& c : cases) {
        const skills::SkillsQuery query = query_of(c.args);
        const bool beside_anchor = &c == &cases.front();
        std::vector<double> body_ms, body_cpu_ms, dispatch_ms;
        std::uint64_t total = 0;
        const auto anchor = [&] {
            const auto start = std::chrono::steady_clock::now();
            usable = read_every_skill(root);
            anchor_ms.push_back(ms_since(start));
        };
        for (int i = 0; i < runs + 2; ++i) {  // two warm-up runs
            const bool measured = i >= 2;
            if (beside_anchor && measured && i % 2 == 1) anchor();
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = cpu_ms();
            auto page = skills::get_skills_list(skills::user_home(), query);
            const std::string text = skills::compact_text(skills::to_json(*page)).value();
            const double ms = ms_since(start);
            if (measured) body_cpu_ms.push_back(cpu_ms() - cpu_start);
            total = page->total;
            if (measured) body_ms.push_back(ms);
            if (beside_anchor && measured && i % 2 == 0) anchor();
        }
        if (beside_anchor) first_page_ms = body_ms;
        for (int i = 0; i < runs + 2; ++i) {
            bool answered = false;
            framework::Invocation invocation{
                "get_skills_list", c.args, "main",
                std::make_shared<framework::Responder>(
                    [&](bool, nlohmann::json value) { answered = !value.dump().empty(); })};
            const auto start = std::chrono::steady_clock::now();
            base::invoke_handler(table, app, invocation);
            application.run_until([&] { return answered; });
            if (i >= 2) dispatch_ms.push_back(ms_since(start));
        }
        const Figures body = figures(body_ms);
        const Figures dispatch = figures(dispatch_ms);
        fmt::print(report, "{:<18} {:>12.2f} {:>10.2f} {:>12.2f} {:>10.2f} {:>14.2f} {:>14.2f} {:>8}\n",
                   c.label, body.median, *std::min_element(body_ms.begin(), body_ms.end()), body.p95,
                   figures(body_cpu_ms).median, dispatch.median, dispatch.p95, total);
    }
    for (int run = 0; run < std::min(runs, 7); ++run) {
        const auto start = std::chrono::steady_clock::now();
        stat_every_skill(root);
        stat_ms.push_back(ms_since(start));
    }
    fmt::print(
        report,
        "anchor, every SKILL.md read and parsed on each call ({} skills), its runs alternated with the "
        "first page's: median {:.2f} ms, min {:.2f} ms; first page median {:.2f} ms, {:.4f}x the "
        "anchor's; one stat per skill alone: median {:.2f} ms\n",
        usable, figures(anchor_ms).median, *std::min_element(anchor_ms.begin(), anchor_ms.end()),
        figures(first_page_ms).median, figures(first_page_ms).median / figures(anchor_ms).median,
        figures(stat_ms).median);
    std::fflush(report);
    worker->stop();
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    // The listing prints its folder lines on standard output; the figures go to the original one.
    std::FILE* report = ::fdopen(::dup(STDOUT_FILENO), "w");
    std::freopen("/dev/null", "w", stdout);
    fmt::print(report, "targets: a page at most 10 ms at 5000 skills, at most 50 ms at 50000\n");
    // The sizes may be given as arguments (the benchmarks' smallest run gives one).
    std::vector<int> counts;
    for (int at = 1; at < argc; ++at) counts.push_back(std::atoi(argv[at]));
    if (counts.empty()) counts = {500, 5000, 50000};
    for (const int count : counts) run_size(count, report);
    return 0;
}
