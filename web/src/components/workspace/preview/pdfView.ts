// PDF documents drawn page by page on a canvas. This module carries the PDF
// renderer, so it loads the first time a PDF is shown. The renderer's worker,
// its character maps, standard fonts, decoders and colour profile ship with the
// program and load from its own origin; nothing comes from a network.
import { getDocument, GlobalWorkerOptions, type PDFDocumentProxy, type RenderTask } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

export const PDF_SCALE = 1.5;

/** An asset path of the program as an absolute address of its own origin. */
const ownAsset = (path: string): string => new URL(path, document.baseURI).href;

/** Where the renderer finds what it loads besides the document. */
export function pdfAssetUrls(): { workerSrc: string; cMapUrl: string; standardFontDataUrl: string; wasmUrl: string; iccUrl: string } {
  return {
    workerSrc: ownAsset(workerUrl),
    cMapUrl: ownAsset('/pdfjs/cmaps/'),
    standardFontDataUrl: ownAsset('/pdfjs/standard_fonts/'),
    wasmUrl: ownAsset('/pdfjs/wasm/'),
    iccUrl: ownAsset('/pdfjs/iccs/'),
  };
}

const isCancelled = (error: unknown): boolean => error instanceof Error && error.name === 'RenderingCancelledException';

/** One open document and the canvas it draws on. */
export class PdfPager {
  private task: RenderTask | null = null;
  private destroyed = false;
  /** Counts draws: only the latest one asked for reaches the canvas. */
  private ticket = 0;

  private constructor(private readonly document: PDFDocumentProxy) {}

  /** Opens the document. The renderer takes the bytes over, so it is given a copy. */
  static async open(bytes: Uint8Array): Promise<PdfPager> {
    const { workerSrc, ...urls } = pdfAssetUrls();
    GlobalWorkerOptions.workerSrc = workerSrc;
    const document = await getDocument({ data: bytes.slice(), cMapPacked: true, ...urls }).promise;
    return new PdfPager(document);
  }

  get pageCount(): number {
    return this.document.numPages;
  }

  /**
   * Draws page `number` (from 1) on `canvas`, sized to the page. A draw still
   * running on the canvas is cancelled first; a page that fails to draw is logged.
   */
  async draw(number: number, canvas: HTMLCanvasElement): Promise<void> {
    const ticket = ++this.ticket;
    await this.cancel();
    const stale = (): boolean => this.destroyed || ticket !== this.ticket;
    if (stale()) return;
    try {
      const page = await this.document.getPage(number);
      if (stale()) return;
      const viewport = page.getViewport({ scale: PDF_SCALE });
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      const context = canvas.getContext('2d');
      if (!context) throw new Error('canvas has no 2d context');
      const task = page.render({ canvas, canvasContext: context, viewport });
      this.task = task;
      await task.promise;
    } catch (error) {
      if (!isCancelled(error)) console.error(`PDF 第 ${number} 页渲染失败`, error);
    }
  }

  private async cancel(): Promise<void> {
    const running = this.task;
    this.task = null;
    if (!running) return;
    running.cancel();
    await running.promise.catch(() => undefined);
  }

  /** Ends the running draw and releases the document and its worker. */
  async destroy(): Promise<void> {
    this.destroyed = true;
    await this.cancel();
    await this.document.destroy();
  }
}
