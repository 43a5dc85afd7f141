// What the question tool's card shows: its subtitle and one entry per question.

type Fields = Record<string, unknown>;

export interface AnsweredQuestion {
  question: string;
  answer: string;
}

const filled = (value: unknown): boolean =>
  value !== undefined && value !== null && value !== '' && !(Array.isArray(value) && value.length === 0);

function questionText(question: unknown, index: number): string {
  if (typeof question === 'string') return question;
  const text = question !== null && typeof question === 'object' ? (question as Fields).question : undefined;
  return typeof text === 'string' && text !== '' ? text : `问题 ${index + 1}`;
}

function answerText(answer: unknown): string {
  if (!filled(answer)) return '未回答';
  return Array.isArray(answer) ? answer.map(String).join(', ') : String(answer);
}

/** "问题" while no questions are given, else the number of non-empty answers and " 已回答". */
export function questionSubtitle(input: Fields, metadata: Fields): string {
  const questions = Array.isArray(input.questions) ? input.questions : [];
  if (questions.length === 0) return '问题';
  const answers = Array.isArray(metadata.answers) ? metadata.answers : [];
  return `${answers.filter(filled).length} 已回答`;
}

/** The questions with their answers, in order. */
export function answeredQuestions(input: Fields, metadata: Fields): AnsweredQuestion[] {
  const questions = Array.isArray(input.questions) ? input.questions : [];
  const answers = Array.isArray(metadata.answers) ? metadata.answers : [];
  return questions.map((question, index) => ({ question: questionText(question, index), answer: answerText(answers[index]) }));
}
