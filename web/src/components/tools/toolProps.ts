// The props every tool renderer takes, filled by ToolPart from the part's state.

export type ToolFields = Record<string, unknown>;

export interface ToolProps {
  input?: ToolFields;
  metadata?: ToolFields;
  tool?: string;
  output?: unknown;
  status?: string;
  error?: unknown;
  defaultOpen?: boolean;
}

export const toolPropDefaults = {
  input: () => ({}),
  metadata: () => ({}),
  tool: 'tool',
  output: undefined,
  status: '',
  error: undefined,
  defaultOpen: false,
};
