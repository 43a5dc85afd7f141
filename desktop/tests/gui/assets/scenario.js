// Runs the scenario named by the location hash and reports through the "report" command.
const ipc = window.__TARNWICK_IPC__;
const report = (value) => ipc.invoke('report', { value });
const fail = (error) => report({ error: String(error && error.message ? error.message : error) });

const scenarios = {
  async worker() {
    report({ answer: await ipc.invoke('answer_later', {}) });
  },
  async late() {
    // Rounds of two calls answered after a quiet time, with quick calls while they wait and after
    // each answer; the page reports what it got.
    const answers = [];
    for (let round = 0; round < 2; round++) {
      const held = [ipc.invoke('answer_late', { turn: 0 }), ipc.invoke('answer_late', { turn: 1 })];
      for (let i = 0; i < 200; i++) await ipc.invoke('answer_now', { text: 'z'.repeat(i * 50) });
      await Promise.all(held.map((call) => call.then((text) => (answers.push(text), ipc.invoke('answer_now', { text })))));
    }
    report({ answers });
  },
  async listener() {
    await ipc.listen('ping', (e) => report({ label: ipc.windowLabel, event: e.event, payload: e.payload }));
    await ipc.invoke('listening', {});
  },
  async emit_then_answer() {
    // An event a call emits is with the page's listeners by the time the call resolves.
    const seen = [];
    await ipc.listen('ping', (e) => seen.push(e.payload.turn));
    const order = [];
    for (let turn = 0; turn < 20; turn++) {
      await ipc.emit('ping', { turn });
      order.push(seen.includes(turn));
    }
    report({ order });
  },
  async emitter() {
    await ipc.invoke('wait_for_listener', {});
    await ipc.emit('ping', { from: ipc.windowLabel });
  },
  async probe_touch() {
    try {
      await ipc.invoke('plugin:probe|touch', { a: 1 });
      report({ outcome: 'resolved' });
    } catch (error) {
      report({ rejected: error });
    }
  },
  async proxied() {
    // Records of a reactive store are proxies; they must travel like plain objects.
    const body = new Proxy({ list: new Proxy([1, 2], {}), name: 'n' }, {});
    report({ answer: await ipc.invoke('echo_body', body) });
  },
  async bytes() {
    report({ answer: await ipc.invoke('take_bytes', new Uint8Array([0, 1, 254, 255])) });
  },
  async unknown() {
    try {
      await ipc.invoke('nope', {});
    } catch (error) {
      report({ rejected: error });
    }
  },
  async shell_exit() {
    try {
      await ipc.invoke('get_config', {});
    } catch (error) {
      await report({ rejected: error });
    }
    await ipc.invoke(new URLSearchParams(location.search).get('command'), {});
  },
  async filebytes() {
    const path = await ipc.invoke('temp_path', {});
    const bytes = new Uint8Array(256);
    for (let i = 0; i < 256; i++) bytes[i] = i;
    await ipc.invoke('plugin:fs|write_file', { path, contents: bytes });
    const back = await ipc.invoke('plugin:fs|read_file', { path });
    report({ isBytes: back instanceof Uint8Array, same: back.length === 256 && back.every((b, i) => b === i) });
  },
  async ownwindow() {
    const outcome = {};
    for (const command of ['hide', 'show', 'set_focus']) {
      try {
        await ipc.invoke('plugin:window|' + command, {});
        outcome[command] = 'ok';
      } catch (error) {
        outcome[command] = error;
      }
    }
    await report({ label: ipc.windowLabel, outcome });
    if (ipc.windowLabel === 'about') await ipc.invoke('plugin:window|close', {});
  },
};

const scenario = scenarios[location.hash.slice(1)];
if (scenario) scenario().catch(fail);
