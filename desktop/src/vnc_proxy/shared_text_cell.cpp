/*
 * Copies of a handle point at one locked string, so a replacement through one handle is what later
 * reads through the others return.
 */
#include "vnc_proxy/shared_text_cell.hpp"

#include <mutex>

namespace tarnwick::vnc_proxy {

SharedTextCell::SharedTextCell(std::string text) : m_inner(std::make_shared<Inner>()) {
    m_inner->text = std::move(text);
}

std::string SharedTextCell::read() const {
    std::shared_lock guard(m_inner->lock);
    return m_inner->text;
}

void SharedTextCell::read_into(std::string& out) const {
    std::shared_lock guard(m_inner->lock);
    out.assign(m_inner->text);
}

// Const because it changes the shared cell and not the handle, so a holder of a const handle can
// replace the text.
void SharedTextCell::replace(std::string text) const {
    std::string old;
    {
        std::unique_lock guard(m_inner->lock);
        old.swap(m_inner->text);
        m_inner->text = std::move(text);
    }
    // The old text is freed outside the lock.
}

}  // namespace tarnwick::vnc_proxy
