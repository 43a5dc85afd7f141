// Which title a conversation shows, in the sidebar and in the page's header alike. A
// conversation the page started shows a title made of the prompt until the engine names it;
// from then on the engine's title is shown everywhere, and later prompts rename nothing. The
// engine's first title for a conversation ("新会话" or the like) is a placeholder, not a name:
// it is learnt when the page starts the conversation, from the stream's report of its
// creation, or else from the first title seen for it.

export interface TitleBook {
  /** The stream reported the conversation's creation, under the engine's first title. */
  created(id: string, title: string): void;
  /** The page started this conversation; `placeholder` is the title the engine gave it, when known. */
  started(id: string, placeholder?: string): void;
  /** A title the page made up; true when it is to be shown (the engine has not named the conversation). */
  proposed(id: string, title: string): boolean;
  /** The title to show for what the engine calls the conversation. */
  shown(id: string, engineTitle: string): string;
  /** Forgets every conversation (another site). */
  clear(): void;
}

export function titleBook(): TitleBook {
  /** Conversations the page started that the engine has not named yet. */
  const unnamed = new Map<string, { placeholder?: string; proposed?: string }>();
  /** The first title of each conversation created while the page runs. */
  const firstTitles = new Map<string, string>();
  return {
    created(id, title) {
      if (!firstTitles.has(id)) firstTitles.set(id, title);
    },
    started(id, placeholder) {
      if (!unnamed.has(id)) unnamed.set(id, { placeholder: placeholder ?? firstTitles.get(id) });
    },
    proposed(id, title) {
      const entry = unnamed.get(id);
      if (!entry) return false;
      entry.proposed = title;
      return true;
    },
    shown(id, engineTitle) {
      const entry = unnamed.get(id);
      if (!entry) return engineTitle;
      entry.placeholder ??= firstTitles.get(id) ?? engineTitle;
      if (engineTitle === entry.placeholder) return entry.proposed ?? engineTitle;
      unnamed.delete(id);
      return engineTitle;
    },
    clear() {
      unnamed.clear();
      firstTitles.clear();
    },
  };
}
