// The engine client, event stream and conversation stores in chromium, holding whole
// conversations with the stand-in engine over the shell's HTTP facility.
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE_STANDIN, LONG } from './harness';
import { launchEngineClient, type EngineClient, type EngineClientHarness } from './harness/engineClient';

type Props = Record<string, unknown>;
type Entry = { info: Props; parts: Props[] };
declare const window: Window & { __engineClient: EngineClient };

const standinBuilt = existsSync(ENGINE_STANDIN);
if (!standinBuilt) console.log(`engine stand-in not built (${ENGINE_STANDIN}); the engine client page tests are skipped`);

// Blank, "&", "#", "+" and letters outside ASCII: each must reach the engine unchanged.
const FOLDER = '/tmp/工作 区&a#b+c/Ünïcode';

let h: EngineClientHarness;

/** Creates a conversation in FOLDER and lists it on the page. */
async function newConversation(): Promise<string> {
  return h.page.evaluate(async (folder) => {
    const ec = window.__engineClient;
    const created = (await ec.sessionApi.createLocalSessions(folder))!;
    await ec.show(created.id);
    return created.id;
  }, FOLDER);
}

/** Sends a prompt and resolves once the conversation is idle again. */
function converse(sessionId: string, text: string): Promise<void> {
  return h.page.evaluate(
    async ([id, prompt, folder]) => {
      const ec = window.__engineClient;
      const idle = ec.idleAfter(id);
      await ec.sendText(id, prompt, folder);
      await idle;
    },
    [sessionId, text, FOLDER] as const,
  );
}

/** Sends a prompt without waiting for its end; `finished(id)` waits for it. */
async function start(sessionId: string, text: string): Promise<void> {
  await h.page.evaluate(
    async ([id, prompt, folder]) => {
      const ec = window.__engineClient as EngineClient & { running?: Record<string, Promise<void>> };
      ec.running = { ...(ec.running ?? {}), [id]: ec.idleAfter(id) };
      await ec.sendText(id, prompt, folder);
    },
    [sessionId, text, FOLDER] as const,
  );
}

function finished(sessionId: string): Promise<void> {
  return h.page.evaluate(async (id) => {
    await (window.__engineClient as EngineClient & { running: Record<string, Promise<void>> }).running[id];
  }, sessionId);
}

function live(sessionId: string): Promise<Entry[]> {
  return h.page.evaluate((id) => JSON.parse(JSON.stringify(window.__engineClient.message.getMessages(id))), sessionId);
}

async function assistant(sessionId: string): Promise<Entry> {
  const entries = await live(sessionId);
  const found = entries.filter((e) => e.info.role === 'assistant').at(-1);
  if (!found) throw new Error(`no assistant message in ${sessionId}`);
  return found;
}

async function firstSeen(kind: 'ask' | 'question', sessionId: string): Promise<Props> {
  const handle = await h.page.waitForFunction(
    ([k, id]) => window.__engineClient.seen[k].find((p) => p.sessionID === id) ?? null,
    [kind, sessionId] as const,
  );
  return (await handle.jsonValue()) as Props;
}

function listed(): Promise<string[]> {
  return h.page.$$eval('#list li.part', (items) => items.map((li) => li.textContent ?? ''));
}

describe.skipIf(!standinBuilt)('engine client against the stand-in engine', () => {
  beforeAll(async () => {
    h = await launchEngineClient();
    await h.page.evaluate((url) => window.__engineClient.connect(url), h.engine.url);
  });
  afterAll(async () => {
    await h?.close();
  });

  describe('conversations', () => {
    it('creates in a folder with reserved and non-ASCII characters, renames, deletes and batch-deletes', async () => {
      const result = await h.page.evaluate(async ({ folder, patience }) => {
        const ec = window.__engineClient;
        const api = ec.sessionApi;
        const ids = async () => (await api.listLocalSessions(''))!.map((s) => s.id);
        const a = (await api.createLocalSessions(folder))!;
        const b = (await api.createLocalSessions(folder, 'avatar-7'))!;
        const c = (await api.createLocalSessions(folder))!;
        const listedA = (await api.listLocalSessions(''))!.find((s) => s.id === a.id);
        const byAvatar = (await api.listLocalSessions('', 'avatar-7'))!.map((s) => s.id);

        await api.renameLocalSessions(a.id, 'Quarterly Report 报告', folder);
        const searched = (await api.listLocalSessions('quarterly'))!.map((s) => s.id);
        const renameEvent = ec.seen.session.find((info) => info.id === a.id && info.title === 'Quarterly Report 报告');

        // Each conversation gets a finished answer first, so the event store knows it.
        for (const s of [a, b, c]) {
          const idle = ec.idleAfter(s.id);
          await ec.sendText(s.id, 'hi', folder);
          await idle;
        }
        const knownBefore = [a, b, c].map((s) => ec.event.getSessionStatus(s.id));
        await api.deleteLocalSessions(a.id, folder);
        const afterDelete = await ids();
        await api.batchDeleteLocalSessions({ sessionIds: [b.id, c.id] });
        const afterBatch = await ids();
        // The deletions reach the stores through the stream; wait for the last one.
        const deadline = Date.now() + patience;
        while (c.id in ec.message.messagesData) {
          if (Date.now() > deadline) throw new Error(`gave up waiting for the deletion of ${c.id} to reach the message store`);
          await new Promise((r) => setTimeout(r, 10));
        }
        return {
          a,
          listedA,
          byAvatar,
          b: b.id,
          searched,
          renameEvent: renameEvent ?? null,
          knownBefore,
          afterDelete,
          afterBatch,
          stores: [a, b, c].map((s) => [s.id in ec.message.messagesData, ec.event.getSessionStatus(s.id)]),
        };
      }, { folder: FOLDER, patience: LONG.timeout });

      expect(result.a.id).toMatch(/^ses_[A-Za-z0-9]+$/);
      expect(result.a.directory).toBe(FOLDER);
      expect(result.listedA?.directory).toBe(FOLDER);
      expect(result.byAvatar).toEqual([result.b]);
      expect(result.searched).toEqual([result.a.id]);
      expect(result.renameEvent).toMatchObject({ directory: FOLDER });
      expect(result.knownBefore).toEqual(['idle', 'idle', 'idle']);
      expect(result.afterDelete).not.toContain(result.a.id);
      expect(result.afterDelete).toContain(result.b);
      expect(result.afterBatch).not.toContain(result.b);
      expect(result.stores).toEqual([
        [false, ''],
        [false, ''],
        [false, ''],
      ]);
    });

    it('rejects calls for unknown ids with 404 and the engine message, even for ids holding "/", "?" and "#"', async () => {
      const failures = await h.page.evaluate(async (folder) => {
        const api = window.__engineClient.sessionApi;
        const caught = (p: Promise<unknown>) =>
          p.then(
            () => null,
            (e: { status: number; message: string }) => [e.status, e.message],
          );
        return [
          await caught(api.renameLocalSessions('ses_gone/x?y#z', 't', folder)),
          await caught(api.getLocalMessages('ses_gone')),
          await caught(api.localReply('per_gone/1', 'once', folder)),
          await caught(api.localQuestionReject('que_gone#1', folder)),
        ];
      }, FOLDER);
      expect(failures).toEqual([
        [404, 'Session not found: ses_gone/x?y#z'],
        [404, 'Session not found: ses_gone'],
        [404, 'Permission request not found: per_gone/1'],
        [404, 'Question request not found: que_gone#1'],
      ]);
    });
  });

  describe('answers', () => {
    it('streams a reply part by part into the store, titles the conversation and keeps the final text', async () => {
      const id = await newConversation();
      const prompt = '请用一句话介绍你自己，谢谢！';
      await converse(id, prompt);

      const entries = await live(id);
      expect(entries.map((e) => e.info.role)).toEqual(['user', 'assistant']);
      expect(entries[0]?.parts.map((p) => p.text)).toEqual([prompt]);
      const finalText = `收到：${prompt}。这段回答分几次送出。`;
      expect(entries[1]?.parts.map((p) => [p.type, p.text])).toEqual([['text', finalText]]);
      expect((entries[1]?.info.time as Props).completed).toEqual(expect.any(Number));

      const partId = entries[1]?.parts[0]?.id;
      const updates = await h.page.evaluate(
        (pid) => window.__engineClient.seen.message.filter((p) => (p.part as Props | undefined)?.id === pid).map((p) => (p.part as Props).text),
        partId,
      );
      expect(updates.length).toBeGreaterThan(1);
      expect(updates.at(-1)).toBe(finalText);
      expect(await listed()).toEqual([prompt, finalText]);

      // The engine's own record ends as the stream left the store; the title is the prompt's first 20 characters.
      const history = await h.page.evaluate((sid) => window.__engineClient.sessionApi.getLocalMessages(sid), id);
      expect(history).toEqual(entries);
      const statuses = await h.page.evaluate((sid) => window.__engineClient.seen.status.filter(([s]) => s === sid).map(([, t]) => t), id);
      expect(statuses).toEqual(['busy', 'idle']);
      const title = await h.page.evaluate(
        async (sid) => (await window.__engineClient.sessionApi.listLocalSessions(''))!.find((s) => s.id === sid)?.title,
        id,
      );
      expect(title).toBe([...prompt].slice(0, 20).join(''));
    });

    it('follows a tool part to "completed" and keeps the to-do list of the conversation', async () => {
      const id = await newConversation();
      await converse(id, '[tool] 看看目录');
      const tool = (await assistant(id)).parts.find((p) => p.type === 'tool');
      expect(tool).toMatchObject({ tool: 'bash', state: { status: 'completed', output: 'hello\n', input: { command: 'echo hello' } } });
      const toolStatuses = await h.page.evaluate(
        (pid) =>
          window.__engineClient.seen.message
            .map((p) => p.part as Props | undefined)
            .filter((p) => p?.id === pid)
            .map((p) => (p?.state as Props).status),
        tool?.id,
      );
      expect(toolStatuses).toEqual(['pending', 'running', 'completed']);

      await converse(id, '[todo] 列个计划');
      const todos = await h.page.evaluate((sid) => window.__engineClient.event.getSessionTodos(sid), id);
      expect(todos).toEqual([
        { id: '1', content: '读取需求', status: 'completed', priority: 'high' },
        { id: '2', content: '编写代码', status: 'completed', priority: 'medium' },
      ]);
      const write = (await assistant(id)).parts.find((p) => p.type === 'tool');
      expect(write).toMatchObject({ tool: 'todowrite', state: { status: 'completed', input: { todos } } });
    });

    it('carries the engine error on the assistant message', async () => {
      const id = await newConversation();
      await converse(id, '[error] 出错吧');
      const { info } = await assistant(id);
      expect(info.error).toEqual({ name: 'APIError', data: { message: '模型服务暂时不可用', statusCode: 500 } });
      const shown = await h.page.evaluate((error) => window.__engineClient.event.handleSessionError(error).message, info.error);
      expect(shown).toBe('模型服务暂时不可用');
      expect(await h.page.evaluate((sid) => window.__engineClient.event.getSessionStatus(sid), id)).toBe('idle');
    });
  });

  describe('permissions and questions', () => {
    it('answers a permission with "once": ask callback, replied callback, then the answer naming the reply', async () => {
      const id = await newConversation();
      await start(id, '[permission] 写文件');
      const asked = await firstSeen('ask', id);
      expect(asked).toMatchObject({ id: expect.stringMatching(/^per_/), sessionID: id, patterns: [FOLDER] });
      const pending = await h.page.evaluate((sid) => window.__engineClient.event.getPendingAsks(sid).map((r) => r.id), id);
      expect(pending).toEqual([asked.id]);

      await h.page.evaluate(([rid, folder]) => window.__engineClient.sessionApi.localReply(rid, 'once', folder), [String(asked.id), FOLDER] as const);
      await finished(id);
      const replied = await h.page.evaluate((rid) => window.__engineClient.seen.permissionReplied.filter((p) => p.requestID === rid), asked.id);
      expect(replied).toEqual([{ sessionID: id, requestID: asked.id, reply: 'once' }]);
      expect((await assistant(id)).parts.map((p) => p.text)).toEqual(['权限回复：once']);
    });

    it('answers one question and rejects another', async () => {
      const id = await newConversation();
      await start(id, '[question] 问我');
      const first = await firstSeen('question', id);
      expect((first.questions as Props[])[0]).toMatchObject({ header: '语言', multiple: false, custom: true });
      await h.page.evaluate(
        ([rid, folder]) => window.__engineClient.sessionApi.localQuestionReply(rid, { answers: [['English']], rejected: false }, folder),
        [String(first.id), FOLDER] as const,
      );
      await finished(id);
      const answered = (await assistant(id)).parts;
      expect(answered.map((p) => (p.type === 'tool' ? p.tool : p.text))).toEqual(['question', '回答：English']);
      expect(answered[0]?.state).toMatchObject({ status: 'completed', metadata: { answers: [['English']] } });

      await start(id, '[question] 再问');
      const second = await h.page.waitForFunction(
        ([sid, previous]) => window.__engineClient.seen.question.find((p) => p.sessionID === sid && p.id !== previous) ?? null,
        [id, String(first.id)] as const,
      );
      const secondId = String(((await second.jsonValue()) as Props).id);
      await h.page.evaluate(([rid, folder]) => window.__engineClient.sessionApi.localQuestionReject(rid, folder), [secondId, FOLDER] as const);
      await finished(id);
      expect((await assistant(id)).parts.map((p) => (p.type === 'tool' ? p.tool : p.text))).toEqual(['question', '问题已被拒绝。']);

      const resolved = await h.page.evaluate(
        (sid) => window.__engineClient.seen.questionResolved.filter((p) => p.sessionID === sid),
        id,
      );
      expect(resolved).toEqual([
        { sessionID: id, requestID: first.id, answers: [['English']] },
        { sessionID: id, requestID: secondId },
      ]);
    });

    it('files the sub-agent permission under the parent conversation', async () => {
      const id = await newConversation();
      await start(id, '[subagent] 派个子代理');
      const task = await h.page.waitForFunction(
        (sid) =>
          window.__engineClient.message
            .getMessages(sid)
            .flatMap((e) => e.parts)
            .find((p) => p.tool === 'task') ?? null,
        id,
      );
      const child = String(((await task.jsonValue()) as unknown as { state: { metadata: { sessionId: string } } }).state.metadata.sessionId);
      const asked = await firstSeen('ask', child);
      const view = await h.page.evaluate(
        ([sid, cid]) => {
          const event = window.__engineClient.event;
          return {
            isChild: event.isChildSession(cid, sid),
            parent: event.getPendingAsks(sid).map((r) => r.id),
            child: event.getPendingAsks(cid).length,
          };
        },
        [id, child] as const,
      );
      expect(view).toEqual({ isChild: true, parent: [asked.id], child: 0 });

      await h.page.evaluate(([rid, folder]) => window.__engineClient.sessionApi.localReply(rid, 'always', folder), [String(asked.id), FOLDER] as const);
      await finished(id);
      const childText = (await live(child)).flatMap((e) => e.parts).map((p) => p.text).filter(Boolean);
      expect(childText).toEqual(['列出工作目录中的文件', '子代理获得权限：always']);
      expect((await assistant(id)).parts.map((p) => (p.type === 'tool' ? (p.state as Props).status : p.text))).toEqual([
        'completed',
        '子代理已完成任务。',
      ]);
    });

    it('ends an answer waiting for permission when aborted, and the late reply finds no request', async () => {
      const id = await newConversation();
      await start(id, '[permission] 等着');
      const asked = await firstSeen('ask', id);
      await h.page.evaluate(([sid, folder]) => window.__engineClient.sessionApi.pauseLocalSessions(sid, folder), [id, FOLDER] as const);
      await finished(id);
      const { info } = await assistant(id);
      expect(info.error).toEqual({ name: 'MessageAbortedError' });
      expect(await h.page.evaluate((sid) => window.__engineClient.event.getSessionStatus(sid), id)).toBe('idle');
      const late = await h.page.evaluate(
        ([rid, folder]) =>
          window.__engineClient.sessionApi.localReply(rid, 'once', folder).then(
            () => null,
            (e: { status: number }) => e.status,
          ),
        [String(asked.id), FOLDER] as const,
      );
      expect(late).toBe(404);
    });
  });

  describe('slash commands', () => {
    it('lists the commands and runs known and unknown ones', async () => {
      const id = await newConversation();
      const result = await h.page.evaluate(
        async ([sid, folder]) => {
          const api = window.__engineClient.sessionApi;
          const list = (await api.listSlashCommands())!;
          const created = (await api.executeSlashCommand('/new', sid, folder))!;
          const unknown = await api.executeSlashCommand('/nope now', sid, folder);
          const newId = /会话 ID:\s*(ses_[A-Za-z0-9]+)/.exec(created.message ?? '')?.[1] ?? '';
          const sessions = (await api.listLocalSessions(''))!;
          return { list, created, unknown, newListed: sessions.some((s) => s.id === newId && s.directory === folder) };
        },
        [id, FOLDER] as const,
      );
      expect(result.list.commands.length).toBeGreaterThanOrEqual(2);
      for (const command of result.list.commands) {
        expect(command).toEqual({ name: expect.any(String), description: expect.any(String), category: expect.any(String) });
      }
      expect(result.created.success).toBe(true);
      expect(result.newListed).toBe(true);
      expect(result.unknown).toEqual({ success: false, error: '未知命令: /nope now' });
    });
  });

  describe('connection', () => {
    it('keeps a callback registered before disconnect and connect firing afterwards', async () => {
      const id = await newConversation();
      const before = await h.page.evaluate(async (url) => {
        const ec = window.__engineClient;
        ec.event.disconnect();
        const closed = !ec.event.connected && !ec.event.isConnecting;
        await ec.connect(url);
        return { closed, messages: ec.seen.message.length };
      }, h.engine.url);
      expect(before.closed).toBe(true);
      await converse(id, '又连上了');
      const after = await h.page.evaluate(
        (sid) => window.__engineClient.seen.message.slice().filter((p) => (p.part as Props | undefined)?.sessionID === sid).length,
        id,
      );
      expect(after).toBeGreaterThan(1);
      expect((await assistant(id)).parts.map((p) => p.text)).toEqual(['收到：又连上了。这段回答分几次送出。']);
    });
  });
});

describe.skipIf(!standinBuilt).each([
  ['ends its lines with CR LF', { STANDIN_ENGINE_EOL: 'crlf' }],
  ['splits each event over two data lines', { STANDIN_ENGINE_DATA_LINES: 'split' }],
])('engine client against a stand-in that %s', (_name, env) => {
  beforeAll(async () => {
    h = await launchEngineClient({ env });
    await h.page.evaluate((url) => window.__engineClient.connect(url), h.engine.url);
  });
  afterAll(async () => {
    await h?.close();
  });

  it('still dispatches every event of a whole conversation', async () => {
    const id = await newConversation();
    await start(id, '[permission] 换行符');
    const asked = await firstSeen('ask', id);
    await h.page.evaluate(([rid, folder]) => window.__engineClient.sessionApi.localReply(rid, 'reject', folder), [String(asked.id), FOLDER] as const);
    await finished(id);
    const entries = await live(id);
    expect(entries.map((e) => [e.info.role, e.parts.map((p) => p.text)])).toEqual([
      ['user', ['[permission] 换行符']],
      ['assistant', ['权限回复：reject']],
    ]);
    expect(await h.page.evaluate((sid) => window.__engineClient.event.getSessionStatus(sid), id)).toBe('idle');
  });
});
