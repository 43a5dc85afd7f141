// The conversation view's queue of what the agent waits for: permission requests and
// questions (one on screen at a time, permissions first) and the security guard's
// checks (one risk dialog at a time). The pending lists stay in the event store; the
// queue advances only on the engine's own resolution events, or, after a failed
// answer, by showing the same request again.
import { ref, type Ref } from 'vue';
import { confirmRemoteSecurityCheck, confirmSecurityCheck, type SecurityAction } from '../api/security';
import { $Message } from '../kit/message';
import { engineCredentials } from './engineCredentials';
import { useCompanionStore } from '../stores/companion';
import { useEventStore, type PendingRequest } from '../stores/event';
import { errorText } from '../utils/errors';

/** What the queue needs of the permission dialog. */
export interface AskDialog {
  showAskModal: boolean;
  properties: PendingRequest | null;
}

/** What the queue needs of the question form. */
export interface QuestionForm {
  showForm: boolean;
  currentRequestID: string;
  open(request: PendingRequest): void;
  close(): void;
}

export interface AgentRequestOptions {
  /** The open conversation's id; empty while none is open. */
  sessionId: () => string;
  /** "local", or the remote site's id. */
  siteType: () => string;
  askDialog: Ref<AskDialog | null>;
  questionForm: Ref<QuestionForm | null>;
  /** Another conversation asks while nothing is on screen: the page switches to it. */
  switchSession: (sessionId: string) => void;
  /** A question has just been put in the composer's place. */
  questionShown: () => void;
}

/** How often and how long a dialog or form that is not mounted yet is waited for. */
export const READY_RETRY_DELAY = 50;
export const READY_RETRY_LIMIT = 10;

const LOW_RISKS = new Set(['SAFE', 'LOW']);

type Fields = Record<string, unknown>;
const isRecord = (value: unknown): value is Fields => value !== null && typeof value === 'object' && !Array.isArray(value);
const riskOf = (check: PendingRequest): Fields => (isRecord(check.result) ? check.result : {});

export function useAgentRequests(options: AgentRequestOptions) {
  const events = useEventStore();
  const companion = useCompanionStore();

  // ----- permission requests and questions ---------------------------------------------------
  let busy = false;
  let shownAskId: string | null = null;
  let shownQuestionId: string | null = null;
  /** The question form stands in the composer's place. */
  const questionVisible = ref(false);
  let retry: ReturnType<typeof setTimeout> | null = null;

  function cancelRetry(): void {
    if (retry !== null) clearTimeout(retry);
    retry = null;
  }

  /** Runs `attempt` now and, while it reports not ready, every 50 ms up to 10 more times. */
  function whenReady(attempt: () => boolean, givenUp: () => void, tries = 0): void {
    if (attempt()) return;
    if (tries >= READY_RETRY_LIMIT) {
      givenUp();
      return;
    }
    retry = setTimeout(() => {
      retry = null;
      whenReady(attempt, givenUp, tries + 1);
    }, READY_RETRY_DELAY);
  }

  const belongsHere = (sessionId: string): boolean => {
    const current = options.sessionId();
    return current !== '' && (sessionId === current || events.isChildSession(sessionId, current));
  };

  /** Shows the first pending permission request, else the first question, of the open conversation. */
  function showNext(): void {
    const sessionId = options.sessionId();
    if (busy || retry !== null || sessionId === '') return;
    const ask = events.getPendingAsks(sessionId)[0];
    if (ask) {
      whenReady(
        () => {
          const dialog = options.askDialog.value;
          if (!dialog) return false;
          busy = true;
          shownAskId = ask.id;
          dialog.properties = ask;
          dialog.showAskModal = true;
          return true;
        },
        () => undefined,
      );
      return;
    }
    const question = events.getPendingQuestions(sessionId)[0];
    if (!question) {
      busy = false;
      return;
    }
    busy = true;
    shownQuestionId = question.id;
    questionVisible.value = true;
    whenReady(
      () => {
        const form = options.questionForm.value;
        if (!form) return false;
        form.open(question);
        options.questionShown();
        return true;
      },
      () => {
        busy = false;
        shownQuestionId = null;
        questionVisible.value = false;
      },
    );
  }

  function onArrival(request: Fields): void {
    if (busy) return;
    const sessionId = String(request.sessionID ?? '');
    if (belongsHere(sessionId)) showNext();
    else if (sessionId !== '') options.switchSession(sessionId);
  }

  function onPermissionReplied(event: Fields): void {
    if (shownAskId === null || event.requestID !== shownAskId) return;
    const dialog = options.askDialog.value;
    if (dialog) {
      dialog.showAskModal = false;
      dialog.properties = null;
    }
    events.removePendingAsk(options.sessionId(), shownAskId);
    shownAskId = null;
    busy = false;
    showNext();
  }

  function onQuestionResolved(event: Fields): void {
    if (shownQuestionId === null || event.requestID !== shownQuestionId) return;
    const form = options.questionForm.value;
    if (form?.showForm && form.currentRequestID === shownQuestionId) form.close();
    events.removePendingQuestion(options.sessionId(), shownQuestionId);
    shownQuestionId = null;
    busy = false;
    showNext();
  }

  /**
   * An answer the engine did not take: said on the local site (the cloud client has
   * already said it for a remote one), and the same request is shown again.
   */
  function onReplyFailed(requestId: string, error: unknown): void {
    if (options.siteType() === 'local') $Message.error(errorText(error));
    if (requestId !== shownAskId && requestId !== shownQuestionId) return;
    shownAskId = null;
    shownQuestionId = null;
    busy = false;
    showNext();
  }

  /** The question form has gone: the composer comes back. */
  function onQuestionHidden(): void {
    questionVisible.value = false;
  }

  // ----- security checks ---------------------------------------------------------------------
  let securityBusy = false;
  const shownCheck = ref<PendingRequest | null>(null);
  const securityOpen = ref(false);
  let confirming = false;

  function showNextCheck(): void {
    const sessionId = options.sessionId();
    if (securityBusy || sessionId === '') return;
    for (;;) {
      const check = events.getPendingSecurityChecks(sessionId)[0];
      if (!check) return;
      if (LOW_RISKS.has(String(riskOf(check).riskLevel ?? ''))) {
        events.removePendingSecurityCheck(sessionId, check.id);
        continue;
      }
      securityBusy = true;
      shownCheck.value = check;
      securityOpen.value = true;
      return;
    }
  }

  function closeCheck(): void {
    const check = shownCheck.value;
    securityOpen.value = false;
    shownCheck.value = null;
    securityBusy = false;
    if (check) events.removePendingSecurityCheck(options.sessionId(), check.id);
  }

  function onCheckArrival(check: Fields): void {
    if (securityBusy) return;
    const sessionId = String(check.sessionID ?? '');
    if (belongsHere(sessionId)) showNextCheck();
    else if (sessionId !== '') options.switchSession(sessionId);
  }

  function onCheckResolved(event: Fields): void {
    if (!shownCheck.value || event.requestID !== shownCheck.value.id) return;
    closeCheck();
    showNextCheck();
  }

  /** Sends the user's decision on the shown check; the dialog closes only once the engine took it. */
  async function decide(action: SecurityAction): Promise<void> {
    const check = shownCheck.value;
    if (!check || confirming) return;
    confirming = true;
    try {
      const site = options.siteType();
      const accepted =
        site === 'local'
          ? await confirmSecurityCheck(check.id, action, engineCredentials())
          : await confirmRemoteSecurityCheck(companion.remoteUrl ?? '', site, check.id, action);
      if (accepted !== true) throw new Error('the engine did not accept the decision');
      if (shownCheck.value?.id === check.id) {
        closeCheck();
        showNextCheck();
      }
    } catch (error) {
      console.error('安全校验确认失败:', error);
    } finally {
      confirming = false;
    }
  }

  // ----- lifecycle ---------------------------------------------------------------------------
  /** Drops whatever is on screen and clears both flags; the pending lists stay. */
  function dropShown(): void {
    cancelRetry();
    const dialog = options.askDialog.value;
    if (dialog) {
      dialog.showAskModal = false;
      dialog.properties = null;
    }
    options.questionForm.value?.close();
    questionVisible.value = false;
    busy = false;
    shownAskId = null;
    shownQuestionId = null;
    securityOpen.value = false;
    shownCheck.value = null;
    securityBusy = false;
  }

  /** A conversation is opened: nothing of the last one stays shown, and its first requests come up. */
  function openConversation(): void {
    dropShown();
    showNext();
    showNextCheck();
  }

  function register(): void {
    events.setAskCallback(onArrival);
    events.setQuestionCallback(onArrival);
    events.setSecurityCheckCallback(onCheckArrival);
    events.setOnPermissionRepliedCallback(onPermissionReplied);
    events.setOnQuestionResolvedCallback(onQuestionResolved);
    events.setOnSecurityCheckResolvedCallback(onCheckResolved);
  }

  return {
    questionVisible,
    securityOpen,
    shownCheck,
    register,
    openConversation,
    dropShown,
    onReplyFailed,
    onQuestionHidden,
    allow: () => decide('ALLOW'),
    block: () => decide('DENY'),
  };
}
