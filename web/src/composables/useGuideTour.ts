// The one-time guide tour of the home shell and its mark in guide_flag.json.
// The tour waits in the popup queue; however it ends it leaves the queue and
// marks itself shown, so the next popup can show and the tour never comes back
// for this version.
import { driver, type Config, type Driver, type DriveStep } from 'driver.js';
import 'driver.js/dist/driver.css';
import { systemApi } from '../api/system';
import { fs } from '../ipc';
import { POPUPS, usePopupQueueStore } from '../stores/popupQueue';
import { GUIDE_VERSION, guideFlagPath, isShownIn, parseGuideFlags, type GuideFlags } from '../utils/guideFlag';

/** The elements the three steps point at; the first two belong to other parts of the page. */
export const GUIDE_TARGETS = ['.site-switcher-trigger', '.security-entry', '.menu-setting'] as const;
export const GUIDE_TARGET_CHECKS = 30;
export const GUIDE_TARGET_INTERVAL_MS = 100;

const SKIP = '跳过引导';

const STEPS: DriveStep[] = [
  {
    element: GUIDE_TARGETS[0],
    popover: {
      title: '🎉 远端站点功能上线',
      description: '云端工作空间，释放本地算力，7×24 小时执行任务，实现"下线不离线"自动化服务。<br>ps：每日9点抢限量免费内测资格~',
      side: 'right',
      align: 'start',
      showButtons: ['next', 'previous'],
      // The tour would disable "previous" on its first step; here it skips.
      disableButtons: [],
      prevBtnText: SKIP,
      nextBtnText: '下一步 (1/3)',
    },
  },
  {
    element: GUIDE_TARGETS[1],
    popover: {
      title: '🎉 安全防护沙箱全新上线',
      description: '为 AI 操作提供全流程安全防护，实时监控风险行为并在必要时进行拦截。',
      side: 'bottom',
      align: 'start',
      showButtons: ['next', 'previous'],
      prevBtnText: SKIP,
      nextBtnText: '下一步 (2/3)',
    },
  },
  {
    element: GUIDE_TARGETS[2],
    popover: {
      title: '🎉 新增Ombrix进化看板功能',
      description: '对话过程中自动沉淀的技能记录与管理入口，可查看所有自动生成的专属技能。',
      side: 'right',
      align: 'start',
      showButtons: ['next'],
      doneBtnText: '我知道了',
    },
  },
];

// ----- the flag file ------------------------------------------------------------------------

async function readFlagsIn(folder: string): Promise<GuideFlags> {
  try {
    const path = guideFlagPath(folder);
    if (!(await fs.exists(path))) return {};
    return parseGuideFlags(await fs.readTextFile(path));
  } catch {
    return {};
  }
}

/** The flag object; a missing, unreadable or malformed file, or no folder, gives an empty one. */
export async function readGuideFlags(): Promise<GuideFlags> {
  try {
    return await readFlagsIn(await systemApi.getAppDataDir());
  } catch {
    return {};
  }
}

/** Writes the object compact into `folder`, creating the folder first; only a failed write is caught (and logged). */
export async function writeGuideFlags(folder: string, flags: GuideFlags): Promise<void> {
  await fs.mkdir(folder, { recursive: true });
  try {
    await fs.writeTextFile(guideFlagPath(folder), JSON.stringify(flags));
  } catch (error) {
    console.error('[GuideTour] 写入引导标记失败:', error);
  }
}

/** Whether this version's tour was shown: the flag is exactly `true`. */
export async function isGuideShown(): Promise<boolean> {
  return isShownIn(await readGuideFlags());
}

/** Sets this version's flag, keeping every other key. Failures are logged only. */
export async function markGuideShown(): Promise<void> {
  try {
    const folder = await systemApi.getAppDataDir();
    const flags = await readFlagsIn(folder);
    flags[GUIDE_VERSION] = true;
    await writeGuideFlags(folder, flags);
  } catch (error) {
    console.error('[GuideTour] markGuideShown failed:', error);
  }
}

// ----- the tour -----------------------------------------------------------------------------

let tour: Driver | null = null;
let finishRun: (() => Promise<void>) | null = null;

/** Ends the running tour; the end's own work runs once, from `onDestroyed` or here. */
function endTour(): void {
  tour?.destroy();
  void finishRun?.();
}

function onRightButton(): void {
  if (!tour) return;
  if (tour.isLastStep()) endTour();
  else tour.moveNext();
}

// The tour's own arrow keys skip "previous" on a first step; Right and Left are handled here instead.
function onKey(event: KeyboardEvent): void {
  if (event.key === 'ArrowRight') onRightButton();
  else if (event.key === 'ArrowLeft') endTour();
}

const settings: Config = {
  animate: true,
  overlayColor: 'rgb(0, 0, 0)',
  overlayOpacity: 0.5,
  stagePadding: 6,
  stageRadius: 12,
  allowClose: false,
  allowKeyboardControl: false,
  showProgress: false,
  popoverClass: 'tarnwick-guide-popover',
  onNextClick: () => onRightButton(),
  onPrevClick: () => endTour(),
  onDestroyed: () => void finishRun?.(),
};

/** The window's one tour, made on first use. */
function guideTour(): Driver {
  tour ??= driver(settings);
  return tour;
}

const pause = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

// Bumped when the home shell goes away: a wait for the targets that began before then ends at
// once, as a wait whose targets never came does, so the tour is not shown on a page that is gone
// and, marked as shown, does not come back.
let shellGeneration = 0;

/** Ends any wait for the tour's targets; the home shell calls it when it unmounts. */
export function abandonGuideTourWait(): void {
  shellGeneration++;
}

async function targetsPresent(): Promise<boolean> {
  const generation = shellGeneration;
  for (let check = 1; ; check++) {
    if (generation !== shellGeneration) return false;
    if (GUIDE_TARGETS.every((selector) => document.querySelector(selector) !== null)) return true;
    if (check >= GUIDE_TARGET_CHECKS) return false;
    await pause(GUIDE_TARGET_INTERVAL_MS);
  }
}

/** The popup queue's show action: the tour, or its end at once when a target is missing. */
export async function startGuideTour(): Promise<void> {
  const popups = usePopupQueueStore();
  let finished = false;
  const finish = async (): Promise<void> => {
    if (finished) return;
    finished = true;
    window.removeEventListener('keyup', onKey);
    finishRun = null;
    popups.dequeue(POPUPS.guideTour.id);
    await markGuideShown();
  };
  const current = guideTour();
  current.setSteps(STEPS);
  if (!(await targetsPresent())) {
    console.warn('[GuideTour] 目标元素未找到，跳过引导');
    await finish();
    return;
  }
  finishRun = finish;
  window.addEventListener('keyup', onKey);
  current.drive(0);
}

/** The guide trigger: queues the tour on the conversation page until this version's flag is set. */
export async function runGuideTrigger(routeName: () => unknown): Promise<void> {
  if (isShownIn(await readGuideFlags())) return;
  if (routeName() !== 'talk') return;
  usePopupQueueStore().enqueue({ ...POPUPS.guideTour, show: () => void startGuideTour() });
}

export function useGuideTour() {
  return { runGuideTrigger, startGuideTour, markGuideShown, isGuideShown, readGuideFlags, writeGuideFlags };
}
