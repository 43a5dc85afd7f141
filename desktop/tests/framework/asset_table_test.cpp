/*
 * Compares the embedded front end with the web/dist folder on disk, then checks how request paths
 * are served and how content types are chosen. The first test reads dist while it runs, so the
 * folder must still be there and match the files that were embedded.
 */
#include "framework/asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

// Only declared here, so the definition has to be linked into the test program.
const framework::AssetTable& web_assets();

namespace {

std::string read_asset_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(AssetTable, HoldsExactlyTheBuiltFrontEnd) {
    const std::filesystem::path dist = std::filesystem::path(TARNWICK_SOURCE_DIR) / "web/dist";
    std::set<std::string> on_disk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        // The file dist/a/b.js gets the key "/a/b.js"; generic_string keeps the separators forward
        // slashes.
        const std::string key = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
        on_disk.insert(key);
        const framework::EmbeddedAsset* asset = web_assets().find(key);
        ASSERT_NE(asset, nullptr) << key;
        EXPECT_EQ(framework::brotli_decompress(asset->brotli_data), read_asset_file(entry.path())) << key;
        const bool module = key.ends_with(".js") || key.ends_with(".mjs");
        // Checked in both directions: a script must carry a hash, and a file of another kind must
        // not.
        EXPECT_EQ(asset->script_hash.starts_with("'sha256-"), module) << key;
    }
    std::set<std::string> in_table;
    for (const auto& asset : web_assets().entries()) in_table.insert(std::string(asset.path));
    // The walk above proved that each file is in the table; this also catches an entry whose file
    // is gone.
    EXPECT_EQ(in_table, on_disk);
}

TEST(AssetTable, ServesByPathIgnoringQueryAndFragment) {
    const auto page = web_assets().serve("/index.html?v=2#/about");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    EXPECT_FALSE(web_assets().serve("/missing.js").has_value());
    EXPECT_FALSE(web_assets().serve("index.html").has_value());  // keys carry the leading slash
    EXPECT_FALSE(web_assets().serve("/").has_value());           // no fallback page
}

TEST(AssetTable, ContentTypeByExtension) {
    // The extension is read from the last path segment, so "/dir.js/file" has none and falls back
    // to application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/a/b.js", "text/javascript"},
        {"/m.mjs", "text/javascript"},
        {"/s.css", "text/css"},
        {"/logo.svg", "image/svg+xml"},
        {"/p.png", "image/png"},
        {"/g.gif", "image/gif"},
        {"/f.ttf", "font/ttf"},
        {"/f.woff", "font/woff"},
        {"/f.woff2", "font/woff2"},
        {"/d.json", "application/json"},
        {"/w.wasm", "application/wasm"},
        {"/x.ico", "application/octet-stream"},
        {"/noext", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(framework::content_type_for(path), type) << path;
}

}  // namespace
