#pragma once
/// A file the page uploads into `tarnwick_uploads/<name>`, written as its bytes arrive: they go to
/// a hidden temporary beside it, which takes the name only once the whole content is there, so an
/// upload cut short leaves neither a part of a file nor a damaged earlier one.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace tarnwick::skills {

class TempUpload {
  public:
    /// Starts the upload of `file_name`, which must name one file; refused when that name in the
    /// uploads folder is a symbolic link (nothing is ever written through one).
    static common::result<TempUpload> open(const std::string& file_name);

    TempUpload(TempUpload&& other) noexcept;
    TempUpload& operator=(TempUpload&&) = delete;
    /// Without `commit`, the temporary is removed.
    ~TempUpload();

    /// Appends the next bytes.
    common::status write(std::span<const std::uint8_t> bytes);
    /// Gives the content its name, replacing a file there; answers the file's path.
    common::result<std::string> commit();

  private:
    TempUpload(common::UniqueFd file, std::filesystem::path temporary, std::filesystem::path target)
        : m_file(std::move(file)), m_temporary(std::move(temporary)), m_target(std::move(target)) {}

    common::UniqueFd m_file;
    std::filesystem::path m_temporary;  // empty once committed or given away
    std::filesystem::path m_target;
};

}  // namespace tarnwick::skills
