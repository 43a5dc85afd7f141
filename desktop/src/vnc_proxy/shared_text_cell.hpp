#pragma once
/// A text shared by the relay's handle and every request, behind a read-write lock.

#include <memory>
#include <shared_mutex>
#include <string>

namespace tarnwick::vnc_proxy {

/// A reference-counted handle to one text; copies of the handle share the same text.
/// The lock is held only to copy or to replace the text, never across a suspension point.
class SharedTextCell {
  public:
    explicit SharedTextCell(std::string text = {});

    /// A copy of the current text, taken under the shared lock.
    std::string read() const;
    /// The same copy into `out`, whose storage is reused (no allocation once it is large enough).
    void read_into(std::string& out) const;
    /// Replaces the text under the exclusive lock.
    void replace(std::string text) const;
    /// Whether two handles share the same text.
    bool same_cell(const SharedTextCell& other) const { return m_inner == other.m_inner; }

  private:
    struct Inner {
        mutable std::shared_mutex lock;
        std::string text;
    };
    std::shared_ptr<Inner> m_inner;
};

}  // namespace tarnwick::vnc_proxy
