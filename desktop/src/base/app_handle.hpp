#pragma once
/// What a command body or the setup hook gets: the framework, the managed states and the runtime.

#include <filesystem>

#include "base/state_registry.hpp"

namespace framework {
class Application;
}

namespace tarnwick::base {

class AsyncRuntime;

class AppHandle {
  public:
    AppHandle(framework::Application& application, StateRegistry& states, AsyncRuntime& runtime,
              std::filesystem::path resource_dir)
        : m_application(application),
          m_states(states),
          m_runtime(runtime),
          m_resource_dir(std::move(resource_dir)) {}

    framework::Application& application() const { return m_application; }
    StateRegistry& states() const { return m_states; }
    /// The asynchronous runtime (thread pool) that runs async commands and background tasks.
    AsyncRuntime& runtime() const { return m_runtime; }
    /// The folder of the resources shipped beside the program (skills, plugins, mcp-modules, binaries).
    const std::filesystem::path& resource_dir() const { return m_resource_dir; }

    template <class T>
    T* state() const {
        return m_states.get<T>();
    }

  private:
    framework::Application& m_application;
    StateRegistry& m_states;
    AsyncRuntime& m_runtime;
    std::filesystem::path m_resource_dir;
};

}  // namespace tarnwick::base
