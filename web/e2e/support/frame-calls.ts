// A framed page's attempt that gets no answer, told apart from one whose answer is only late: the
// frame has the top page make a call through the shell after its own attempt. The shell takes a
// page's messages in the order they come, so that call's answer comes after any answer the
// frame's attempt would have had.

/**
 * Script for the framed page: `afterLaterCall()` resolves once a call the top page made after
 * it was asked has been answered. The top page must run `ANSWER_LATER_CALLS`.
 */
export const FRAME_AFTER_LATER_CALL = `
  const afterLaterCall = () => new Promise((answered) => {
    const id = Math.random().toString(36).slice(2);
    window.addEventListener('message', function heard(m) {
      if (!m.data || m.data.laterCallAnswered !== id) return;
      window.removeEventListener('message', heard);
      answered();
    });
    parent.postMessage({ laterCall: id }, '*');
  });`;

/** Script for the top page (bindings loaded): answers each frame's `afterLaterCall()`, once per page. */
export const ANSWER_LATER_CALLS = `
  if (!window.__answersLaterCalls) {
    window.__answersLaterCalls = true;
    window.addEventListener('message', (m) => {
      if (!m.data || typeof m.data.laterCall !== 'string' || !m.source) return;
      window.__TARNWICK_IPC__.invoke('plugin:app|version', {}).then(() => m.source.postMessage({ laterCallAnswered: m.data.laterCall }, '*'));
    });
  }`;
