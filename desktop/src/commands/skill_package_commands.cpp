/*
 * Registers commands that work in two stages. The handler reads the arguments and returns either
 * the first error or a SerialWork closure; the closure then makes the skills call and builds the
 * JSON answer. Since the closure runs after the handler has returned, it owns its values and keeps
 * no reference to CommandArgs. write_temp_file is entered twice: once with its content as a
 * complete byte list, and once with a sink that passes the content to an open upload in pieces.
 */
#include "commands/skill_package_commands.hpp"

#include "skills/cloud_market.hpp"
#include "skills/skill_import_commands.hpp"
#include "skills/skill_packing.hpp"
#include "skills/temp_upload.hpp"

namespace tarnwick::commands {

namespace {

using base::CommandArgs;
using base::SerialWork;
using Answer = common::result<framework::OrderedJson>;

// The call to to_json is qualified, so just the overloads declared before this template are
// considered: the header that declares one for a new record type must be included above.
template <class T>
Answer record_or(const common::result<T>& outcome) {
    if (!outcome) return common::fail(outcome.error());
    return skills::to_json(*outcome);
}

Answer text_or(const common::result<std::string>& outcome) {
    if (!outcome) return common::fail(outcome.error());
    return nlohmann::json(*outcome);
}

// The content of `write_temp_file` written to its file as it arrives, when it follows the call.
class TempUploadSink final : public framework::CallBodySink {
  public:
    // The sink takes over the upload, so the open file lives as long as the sink does.
    explicit TempUploadSink(skills::TempUpload upload) : m_upload(std::move(upload)) {}
    common::status write(std::span<const std::uint8_t> bytes) override { return m_upload.write(bytes); }
    // The sink commits here and nowhere else, so one that is dropped before finish has not called
    // commit. The answer is built by text_or, as for the complete list, and the caller sees the
    // same form either way.
    Answer finish() override { return text_or(m_upload.commit()); }

  private:
    skills::TempUpload m_upload;
};

}  // namespace

void register_skill_package_commands(base::CommandTable& table) {
    table.add_serial("import_skills_from_folder", [](CommandArgs& args) -> common::result<SerialWork> {
        auto source_dir = args.text("sourceDir");
        if (!source_dir) return common::fail(source_dir.error());
        // The star takes the text out of the result and the capture copies it: source_dir is a
        // local of the handler and is gone when the work runs.
        return SerialWork([source_dir = *source_dir] {
            return record_or(skills::import_skills_from_folder(skills::user_home(), source_dir));
        });
    });

    table.add_serial("import_skills_from_zip", [](CommandArgs& args) -> common::result<SerialWork> {
        auto zip_path = args.text("zipPath");
        if (!zip_path) return common::fail(zip_path.error());
        return SerialWork([zip_path = *zip_path] {
            return record_or(skills::import_skills_from_zip(skills::user_home(), zip_path));
        });
    });

    table.add_serial("import_skill_from_url", [](CommandArgs& args) -> common::result<SerialWork> {
        auto address = args.text("address");
        if (!address) return common::fail(address.error());
        auto name = args.text("name");
        if (!name) return common::fail(name.error());
        // The test below catches a failed read only. Whatever the optional read yields is handed
        // on to the import, with no default filled in here.
        auto version = args.optional_text("version");
        if (!version) return common::fail(version.error());
        auto author = args.optional_text("author");
        if (!author) return common::fail(author.error());
        return SerialWork([address = *address, name = *name, version = *version, author = *author] {
            return record_or(
                skills::import_skill_from_url(skills::user_home(), address, name, version, author));
        });
    });

    table.add_serial("download_and_install_skill", [](CommandArgs& args) -> common::result<SerialWork> {
        skills::MarketPackage package;
        // Each pair ties an argument key to the package member it fills, and the keys are read in
        // this order. If "name" fails, skill_id is already set, but the half-filled package is
        // dropped with the return. A new member needs just one more pair.
        for (auto [key, field] :
             {std::pair{"skillId", &package.skill_id}, std::pair{"name", &package.name},
              std::pair{"version", &package.version}, std::pair{"address", &package.address},
              std::pair{"source", &package.source}, std::pair{"author", &package.author}}) {
            auto value = args.text(key);
            if (!value) return common::fail(value.error());
            *field = std::move(*value);
        }
        // The package can be moved because the loop is done with its pointers into it. The return
        // type is spelled out because the two returns differ in type, and a lambda cannot deduce
        // one from both.
        return SerialWork([package = std::move(package)]() -> Answer {
            if (auto done = skills::download_and_install_skill(skills::user_home(), package); !done) {
                return common::fail(done.error());
            }
            return nullptr;
        });
    });

    table.add_serial("skill_name_exists", [](CommandArgs& args) -> common::result<SerialWork> {
        auto id = args.text("id");
        if (!id) return common::fail(id.error());
        auto name = args.text("name");
        if (!name) return common::fail(name.error());
        return SerialWork([id = *id, name = *name]() -> Answer {
            auto exists = skills::skill_name_exists(skills::user_home(), id, name);
            // A failed lookup is an error; the outcome of a lookup that worked is inside the
            // result and goes out as the answer.
            if (!exists) return common::fail(exists.error());
            return nlohmann::json(*exists);
        });
    });

    table.add_serial("get_installed_builtin_skills", [](CommandArgs&) -> common::result<SerialWork> {
        return SerialWork(
            [] { return record_or(skills::get_installed_builtin_skills(skills::user_home())); });
    });

    table.add_serial("pack_skill_to_zip", [](CommandArgs& args) -> common::result<SerialWork> {
        auto name = args.text("name");
        if (!name) return common::fail(name.error());
        return SerialWork(
            [name = *name] { return text_or(skills::pack_skill_to_zip(skills::user_home(), name)); });
    });

    table.add_serial("pack_directory_to_zip", [](CommandArgs& args) -> common::result<SerialWork> {
        auto dir_path = args.text("dirPath");
        if (!dir_path) return common::fail(dir_path.error());
        return SerialWork(
            [dir_path = *dir_path] { return text_or(skills::pack_directory_to_zip(dir_path)); });
    });

    table.add_serial("write_temp_file", [](CommandArgs& args) -> common::result<SerialWork> {
        auto file_name = args.text("fileName");
        if (!file_name) return common::fail(file_name.error());
        auto content = args.byte_list("content");
        if (!content) return common::fail(content.error());
        // The content is moved rather than copied, so a large upload is not held twice while the
        // work waits its turn.
        return SerialWork([file_name = *file_name, content = std::move(*content)] {
            return text_or(skills::write_temp_file(file_name, content));
        });
    });
    // Same command and argument name as the entry above, so the two must be renamed together. This
    // handler reads the file name alone and opens the upload before a sink exists, so a failure to
    // open is returned in place of the sink.
    table.take_as_it_arrives(
        "write_temp_file", "content",
        [](CommandArgs& args) -> common::result<std::unique_ptr<framework::CallBodySink>> {
            auto file_name = args.text("fileName");
            if (!file_name) return common::fail(file_name.error());
            auto upload = skills::TempUpload::open(*file_name);
            if (!upload) return common::fail(upload.error());
            return std::make_unique<TempUploadSink>(std::move(*upload));
        });
}

}  // namespace tarnwick::commands
