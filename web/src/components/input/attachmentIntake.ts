// Files coming into the composer: chosen in the picker, given to the remote
// upload control, pasted, or dropped. Local sites attach paths; remote sites
// upload first and attach the path the agent service answers.
import { API_FILE_URL } from '../../api/httpClient';
import { uploadFile } from '../../api/uploadFile';
import { clipboard, fs } from '../../ipc';
import { $Message } from '../../kit/message';
import { useBalanceStore } from '../../stores/balance';
import type { UploadEntry } from '../../stores/inputArea';
import type { ChosenFile } from '../../utils/dialogs';
import { baseName, getMimeType } from '../../utils/fileTypes';
import {
  attachmentEntry,
  dataUrlBytes,
  DOCUMENT_NUM,
  isDroppedPicture,
  joinPath,
  LIMIT_TEXT,
  PASTE_FOLDER,
  pastedPictureName,
  remoteRefusal,
  storedPictureName,
  withinLimit,
} from './attachments';

/** Where new entries go and what the composer is attached to. */
export interface IntakeContext {
  /** The composer's list; new entries are appended to it. */
  list: UploadEntry[];
  remote: boolean;
  /** The remote site's id (uploads are filed under it). */
  siteId: string;
  /** The chosen folder; pasted and dropped pictures are written inside it locally. */
  folder: string;
}

const validCount = (context: IntakeContext): number => context.list.filter((entry) => entry.isValidFile).length;
const limitToast = (): void => void $Message.error(LIMIT_TEXT);
const pictureUrl = (bytes: Uint8Array | Blob, mime: string): string | undefined =>
  mime.startsWith('image/') ? URL.createObjectURL(bytes instanceof Blob ? bytes : new Blob([bytes as BlobPart], { type: mime })) : undefined;

/** Paths chosen in the local picker: valid at once, without a size check. */
export function addChosenFiles(context: IntakeContext, chosen: readonly ChosenFile[]): void {
  const { taken, cut } = withinLimit(chosen, validCount(context));
  if (cut > 0) limitToast();
  for (const file of taken) context.list.push(attachmentEntry(file.path, file.size));
}

/** Uploads one file to the remote site; true when it was attached. */
async function uploadToSite(context: IntakeContext, file: File): Promise<boolean> {
  let answer;
  try {
    answer = await uploadFile(API_FILE_URL, file, context.siteId);
  } catch {
    answer = undefined;
  }
  if (answer?.status === 'success' && typeof answer.save_path === 'string') {
    const mime = getMimeType(file.name);
    context.list.push(attachmentEntry(answer.save_path, file.size, file.name, pictureUrl(file, mime)));
    void useBalanceStore().setBalanceInfo();
    return true;
  }
  $Message.error(`文件 ${file.name}上传失败`);
  return false;
}

/**
 * One choice of the remote upload control: files the site refuses are named, the
 * rest are uploaded up to the free places, and one limit toast covers the choice.
 */
export async function uploadChosenFiles(context: IntakeContext, files: readonly File[]): Promise<void> {
  const accepted: File[] = [];
  for (const file of files) {
    const refusal = remoteRefusal(file.name, file.size);
    if (refusal) $Message.error(refusal);
    else accepted.push(file);
  }
  const { taken, cut } = withinLimit(accepted, validCount(context));
  if (cut > 0) limitToast();
  for (const file of taken) await uploadToSite(context, file);
}

/** Writes (locally) or uploads (remotely) a pasted or dropped picture under `name`. */
export async function storePicture(context: IntakeContext, name: string, bytes: Uint8Array): Promise<void> {
  const mime = getMimeType(name);
  if (context.remote) {
    const refusal = remoteRefusal(name, bytes.length);
    if (refusal) {
      $Message.error(refusal);
      return;
    }
    await uploadToSite(context, new File([bytes as BlobPart], name, { type: mime }));
    return;
  }
  // Without a folder there is nowhere to put it: the root of the disk is not a place for it.
  if (context.folder === '') throw new Error('没有工作文件夹');
  const folder = joinPath(context.folder, PASTE_FOLDER);
  await fs.mkdir(folder, { recursive: true });
  const path = joinPath(folder, name);
  await fs.writeFile(path, bytes);
  context.list.push(attachmentEntry(path, bytes.length, name, pictureUrl(bytes, mime)));
}

/** Files on the clipboard: local paths with their sizes, or uploads to the remote site. */
async function pasteFiles(context: IntakeContext, paths: readonly string[]): Promise<void> {
  const { taken, cut } = withinLimit(paths, validCount(context));
  if (cut > 0) limitToast();
  for (const path of taken) {
    if (!context.remote) {
      let size = 0;
      try {
        size = (await fs.stat(path)).size;
      } catch (error) {
        console.error(`无法读取文件大小: ${path}`, error);
      }
      context.list.push(attachmentEntry(path, size));
      continue;
    }
    const name = baseName(path);
    let bytes: Uint8Array;
    try {
      bytes = await fs.readFile(path);
    } catch (error) {
      console.error(`读取文件失败: ${path}`, error);
      $Message.error(`文件 ${name}上传失败`);
      continue;
    }
    const refusal = remoteRefusal(name, bytes.length);
    if (refusal) $Message.error(refusal);
    else await uploadToSite(context, new File([bytes as BlobPart], name, { type: getMimeType(name) }));
  }
}

/**
 * A paste the composer took over: the clipboard's files, else its picture. False
 * when the clipboard held neither after all (a list of addresses that are not
 * files), so that the caller can paste its text instead.
 */
export async function pasteFromClipboard(context: IntakeContext): Promise<boolean> {
  if (await clipboard.hasFiles().catch(() => false)) {
    const paths = await clipboard.readFiles().catch((error: unknown) => {
      console.error('读取剪贴板文件失败:', error);
      return [] as string[];
    });
    if (paths.length > 0) {
      await pasteFiles(context, paths);
      return true;
    }
  }
  if (!(await clipboard.hasImage().catch(() => false))) return false;
  if (validCount(context) >= DOCUMENT_NUM) {
    limitToast();
    return true;
  }
  try {
    const image = await clipboard.readImageBase64();
    if (!image) throw new Error('剪贴板中没有图片');
    await storePicture(context, pastedPictureName(Date.now()), dataUrlBytes(image));
  } catch (error) {
    console.error('粘贴图片失败', error);
    $Message.error('粘贴图片失败');
  }
  return true;
}

/** Dropped files: only pictures count, stored under a name made from their own. */
export async function dropFiles(context: IntakeContext, files: readonly File[]): Promise<void> {
  const pictures = files.filter(isDroppedPicture);
  if (pictures.length === 0) {
    $Message.warning('仅支持拖拽上传图片');
    return;
  }
  const { taken, cut } = withinLimit(pictures, validCount(context));
  if (cut > 0) limitToast();
  for (const file of taken) {
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      await storePicture(context, storedPictureName(file.name, Date.now()), bytes);
    } catch (error) {
      console.error(`图片 ${file.name} 上传失败`, error);
      $Message.error(`图片 ${file.name} 上传失败`);
    }
  }
}
