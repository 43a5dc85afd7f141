import { describe, expect, it } from 'vitest';
import { titleBook } from './conversationTitles';

type Step = ['created', string] | ['started', string?] | ['proposed', string, boolean] | ['engine', string, string];

// One conversation "ses_1" through a sequence of steps: the page starting it (with the engine's
// placeholder when known), titles the page proposes (shown or not), and what is shown for each
// title the engine reports.
describe('which title a conversation shows', () => {
  it.each<[string, Step[]]>([
    [
      'a conversation the page started: the prompt until the engine names it, then the engine\'s name for good',
      [
        ['started', '新会话'],
        ['proposed', '你好，第一个问题...', true],
        ['engine', '新会话', '你好，第一个问题...'],
        ['engine', '你好，第一个问题', '你好，第一个问题'],
        ['proposed', '第二个问题在这里呢...', false],
        ['engine', '你好，第一个问题', '你好，第一个问题'],
        ['engine', '新会话', '新会话'],
      ],
    ],
    [
      'a conversation "/new" made: its first listed title is the placeholder',
      [
        ['started'],
        ['proposed', '斜杠命令: /new...', true],
        ['engine', 'New session', '斜杠命令: /new...'],
        ['proposed', '写一份周报...', true],
        ['engine', 'New session', '写一份周报...'],
        ['engine', '周报', '周报'],
      ],
    ],
    [
      'a conversation "/new" made, never listed: the title its creation was reported with is the placeholder',
      [
        ['created', '新会话'],
        ['started'],
        ['proposed', '斜杠命令: /new...', true],
        ['proposed', '写一份周报...', true],
        ['engine', '写一份周报', '写一份周报'],
        ['proposed', '再来...', false],
      ],
    ],
    [
      'a conversation the page did not start: the engine\'s title always, even a placeholder',
      [
        ['proposed', '你好...', false],
        ['engine', '新会话', '新会话'],
      ],
    ],
  ])('%s', (_name, steps) => {
    const titles = titleBook();
    for (const step of steps) {
      if (step[0] === 'created') titles.created('ses_1', step[1]);
      else if (step[0] === 'started') titles.started('ses_1', step[1]);
      else if (step[0] === 'proposed') expect(titles.proposed('ses_1', step[1]), step[1]).toBe(step[2]);
      else expect(titles.shown('ses_1', step[1]), step[1]).toBe(step[2]);
    }
  });

  it('forgets what the page started when cleared (another site)', () => {
    const titles = titleBook();
    titles.started('ses_1', '新会话');
    titles.clear();
    expect(titles.proposed('ses_1', '你好...')).toBe(false);
  });
});
