// QR codes drawn in the page from a text the engine sent: a PNG data URL, so no
// image is ever fetched from that text. The generator is loaded on first use and
// stays out of the entry.

/** A PNG data URL of `text` as a QR code, 220 pixels wide with a quiet zone of one module. */
export async function qrDataUrl(text: string): Promise<string> {
  const { toDataURL } = await import('qrcode');
  return toDataURL(text, { width: 220, margin: 1 });
}
