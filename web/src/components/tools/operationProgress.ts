// The progress block of a desktop-operation call: shown while the call has neither a
// child conversation nor an output, as soon as its metadata reports anything.

type Fields = Record<string, unknown>;

export interface OperationStep {
  name: string;
  succeeded: boolean;
}

export interface OperationProgress {
  status: string;
  /** "步骤: " and the steps, with " / " and the step limit when the input sets one; empty without steps. */
  steps: string;
  /** " 操作: N 次 ". */
  count: string;
  operations: OperationStep[];
}

const present = (value: unknown): boolean => value !== undefined && value !== null && value !== '';

/** The block's content, or null when it is not shown. */
export function operationProgress(input: Fields, metadata: Fields, output: unknown): OperationProgress | null {
  if (present(metadata.sessionId) || present(output)) return null;
  const operations = Array.isArray(metadata.operations) ? metadata.operations : [];
  if (!present(metadata.status) && !present(metadata.steps) && operations.length === 0) return null;
  const limit = present(input.max_steps) ? ` / ${String(input.max_steps)}` : '';
  return {
    status: present(metadata.status) ? String(metadata.status) : '',
    steps: present(metadata.steps) ? `步骤: ${String(metadata.steps)}${limit}` : '',
    count: ` 操作: ${operations.length} 次 `,
    operations: operations.map((entry: unknown) => {
      const fields = entry !== null && typeof entry === 'object' ? (entry as Fields) : {};
      return { name: String(fields.operation ?? ''), succeeded: fields.success === true };
    }),
  };
}
