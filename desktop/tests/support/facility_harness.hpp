#pragma once
/// Calls a facility's commands directly, without windows: for facilities whose work does not need
/// a display (files, HTTP). The application behind the call has no windows and runs posted tasks at once.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/application.hpp"
#include "framework/facility.hpp"

namespace test_support {

struct CallAnswer {
    bool ok = false;
    nlohmann::json value;
    std::string reply;  ///< the reply text as the page gets it
};

class FacilityHarness {
  public:
    explicit FacilityHarness(framework::Facility facility);
    ~FacilityHarness();
    /// Runs `command` of the facility for the window "main" and returns its answer (waits for it),
    /// given as a value or as text as the windows take them.
    CallAnswer call(const std::string& command, nlohmann::json body);
    framework::Application& app();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    framework::Facility m_facility;
};

}  // namespace test_support
