// The question form's rules: what a question is, and when it counts as answered.

export interface QuestionOption {
  label: string;
  description?: string;
  image_url?: string;
}

export interface AgentQuestion {
  question: string;
  header?: string;
  options: QuestionOption[];
  multiple: boolean;
  /** A free answer may be typed (the default). */
  custom: boolean;
}

type Fields = Record<string, unknown>;
const fields = (value: unknown): Fields => (value !== null && typeof value === 'object' ? (value as Fields) : {});
const optionalText = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

/** The questions of a request, read defensively from what the engine sent. */
export function readQuestions(request: Fields | null): AgentQuestion[] {
  const list = Array.isArray(request?.questions) ? request.questions : [];
  return list.map((entry: unknown) => {
    const question = fields(entry);
    const options = Array.isArray(question.options) ? question.options.map(fields) : [];
    return {
      question: typeof question.question === 'string' ? question.question : String(question.question ?? ''),
      header: optionalText(question.header),
      options: options.map((option) => ({
        label: String(option.label ?? ''),
        description: optionalText(option.description),
        image_url: optionalText(option.image_url),
      })),
      multiple: question.multiple === true,
      custom: question.custom !== false,
    };
  });
}

/** The request's time-out in seconds, 0 for none. */
export function questionTimeout(request: Fields | null): number {
  const timeout = Number(fields(request?.metadata).timeout);
  return Number.isFinite(timeout) && timeout > 0 ? Math.floor(timeout) : 0;
}

/** The tab label of question `index` (from 0). */
export function tabLabel(question: AgentQuestion, index: number): string {
  return question.header ?? `问题 ${index + 1}`;
}

/** One question's answer: the typed text, trimmed, when not blank; else the chosen labels. */
export function answerOf(chosen: readonly string[], typed: string): string[] {
  const text = typed.trim();
  return text !== '' ? [text] : [...chosen];
}

export function isAnswered(chosen: readonly string[], typed: string): boolean {
  return answerOf(chosen, typed).length > 0;
}

/** Toggles `label` among the chosen labels of a multiple-choice question. */
export function toggled(chosen: readonly string[], label: string): string[] {
  return chosen.includes(label) ? chosen.filter((value) => value !== label) : [...chosen, label];
}
