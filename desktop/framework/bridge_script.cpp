#include "framework/bridge_script.hpp"

#include <fstream>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace framework {

namespace {

// Messages are {s: secret, c: command, k: "json" | "bytes", b: body}; replies are JSON texts
// {"ok": bool, "v": value}. Events arrive through __deliver({event, payload}).
constexpr std::string_view script_template = R"JS((function () {
  'use strict';
  if (window !== window.top || window.__TARNWICK_IPC__) return;
  const secret = SECRET;
  const label = LABEL;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  let nextHandlerId = 1;

  function invoke(cmd, body) {
    let kind = 'json';
    let payload = body === undefined ? {} : body;
    if (payload instanceof Uint8Array || payload instanceof ArrayBuffer) {
      kind = 'bytes';
      payload = Array.from(new Uint8Array(payload));
    }
    return Promise.resolve(post({ s: secret, c: String(cmd), k: kind, b: payload })).then(function (text) {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.v;
      throw answer.v;
    });
  }

  function listen(event, callback) {
    const id = nextHandlerId++;
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function (eventId) {
      listeners.set(id, { event: event, callback: callback });
      return function unlisten() {
        listeners.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId }).then(function () {});
      };
    });
  }

  const api = {
    windowLabel: label,
    invoke: invoke,
    listen: listen,
    emit: function (event, payload) {
      return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload })
        .then(function () {});
    },
    emitTo: function (target, event, payload) {
      return invoke('plugin:event|emit_to',
        { target: target, event: event, payload: payload === undefined ? null : payload }).then(function () {});
    },
    __deliver: function (message) {
      listeners.forEach(function (entry) {
        if (entry.event !== message.event) return;
        try { entry.callback({ event: message.event, payload: message.payload }); }
        catch (error) { console.error(error); }
      });
    },
  };
  Object.freeze(api);
  Object.defineProperty(window, '__TARNWICK_IPC__', { value: api, writable: false, configurable: false });
})();
)JS";

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view secret) {
    std::string script(script_template);
    replace_all(script, "SECRET", nlohmann::json(std::string(secret)).dump());
    replace_all(script, "LABEL", nlohmann::json(std::string(window_label)).dump());
    return script;
}

std::string make_launch_secret() {
    std::random_device random;
    std::string secret;
    for (int i = 0; i < 4; ++i) secret += fmt::format("{:08x}", random());
    return secret;
}

}  // namespace framework
