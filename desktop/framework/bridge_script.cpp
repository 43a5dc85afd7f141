#include "framework/bridge_script.hpp"

#include <fstream>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace framework {

namespace {

// Messages are {s: secret, c: command, k: "json" | "bytes", b: body, y?: bytes, yk?: member name};
// replies are JSON texts {"ok": bool, "v": value}, or {"ok": true, "y": Base64} for an answer of bytes. Events arrive through __deliver({event, payload}).
constexpr std::string_view script_template = R"JS((function () {
  'use strict';
  if (window !== window.top || window.__TARNWICK_IPC__) return;
  const secret = SECRET;
  const label = LABEL;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  let nextHandlerId = 1;

  function bytesOf(value) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  }

  // The engine's own Base64 conversions when it has them: the loops below are many times slower.
  function toBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function fromBase64(encoded) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(encoded);
    const text = atob(encoded);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // Bytes travel beside the JSON body as one Base64 text (`y`), named by `yk` when they are a
  // member of the body; an answer of bytes comes back as Base64 and is handed on as a Uint8Array.
  function invoke(cmd, body) {
    let kind = 'json';
    let payload = body === undefined ? {} : body;
    let bytes = bytesOf(payload);
    let bytesKey = null;
    if (bytes) {
      kind = 'bytes';
      payload = null;
    } else if (payload !== null && typeof payload === 'object' && !Array.isArray(payload)) {
      for (const key of Object.keys(payload)) {
        const member = bytesOf(payload[key]);
        if (!member) continue;
        payload = Object.assign({}, payload);
        delete payload[key];
        bytes = member;
        bytesKey = key;
        break;
      }
    }
    // The message channel cannot carry proxies (a reactive store's records are proxies) and never
    // answers such a message, so the body travels as a plain-data copy.
    const plain = payload === null || typeof payload !== 'object' ? payload : JSON.parse(JSON.stringify(payload));
    const message = { s: secret, c: String(cmd), k: kind, b: plain };
    if (bytes) {
      message.y = toBase64(bytes);
      if (bytesKey !== null) message.yk = bytesKey;
    }
    return Promise.resolve(post(message)).then(function (answer) {
      const parsed = JSON.parse(answer);
      if (parsed.ok && typeof parsed.y === 'string') return fromBase64(parsed.y);
      if (parsed.ok) return parsed.v;
      throw parsed.v;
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
