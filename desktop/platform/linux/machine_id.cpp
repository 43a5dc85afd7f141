/*
 * Names the Linux files to try; read_machine_guid_from reads and formats them.
 */
#include "platform/machine_id.hpp"

namespace platform {

common::result<std::string> read_machine_guid() {
    return read_machine_guid_from({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

}  // namespace platform
