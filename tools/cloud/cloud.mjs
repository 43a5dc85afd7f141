// The stand-in cloud: a loopback HTTP server speaking the service paths the
// front end calls, with fixtures, a failure mode and a record of requests
// reachable under /__standin/ (never under a service base).
import { createServer } from 'node:http';
import { loadOrMakeKeys, makeDecryptor } from './keys.mjs';
import { MANAGER_BASE, managerRoutes } from './routes/manager.mjs';

/** Fixtures a fresh or reset stand-in answers with. */
export function defaultFixtures() {
  return {
    providers: [
      { provider: 'pool-default', providerName: '默认资源池', providerType: 'DEFAULT' },
      { provider: 'pool-vantor', providerName: 'Vantor资源池', providerType: 'VANTOR' },
    ],
    plans: [],
    plansByPool: {},
    freeUsage: { totalCalls: 0, totalTokens: 0 },
    credit: { remainTokens: 1000000, totalTokens: 0, expireTime: '2099-12-31 23:59:59' },
    userSubjects: [],
    versionUpdate: null,
    expCredit: null,
    tokenLifetimeMs: 7_200_000,
    rotateRefreshToken: true,
  };
}

function freshState() {
  return {
    fixtures: defaultFixtures(),
    codes: new Map(),
    issued: [],
    accounts: new Map(),
    accessTokens: new Map(),
    refreshTokens: new Map(),
    failures: [],
    requests: [],
    uploads: new Map(),
  };
}

// One route module per service base; later areas add theirs beside the manager's.
const bases = [{ base: MANAGER_BASE, routes: managerRoutes() }];

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (c) => chunks.push(c));
    request.on('end', () => resolve(Buffer.concat(chunks)));
    request.on('error', reject);
  });
}

function send(response, answer) {
  if (answer.text !== undefined) {
    response.writeHead(answer.status, { 'content-type': 'text/plain; charset=utf-8' }).end(answer.text);
  } else if (answer.body === undefined) {
    response.writeHead(answer.status).end();
  } else {
    response.writeHead(answer.status, { 'content-type': 'application/json' }).end(JSON.stringify(answer.body));
  }
}

/**
 * Starts the stand-in on 127.0.0.1. Options: `port` (0 for any), `keyDir` (key pair folder),
 * `print` (where the SMS code lines go; standard output by default).
 */
export async function startCloud(options = {}) {
  const keys = loadOrMakeKeys(options.keyDir);
  const ctx = {
    state: freshState(),
    decrypt: makeDecryptor(keys.privatePem),
    print: options.print ?? ((line) => console.log(line)),
    url: '',
  };

  const control = {
    reset() {
      const accounts = ctx.state.accounts;
      ctx.state = freshState();
      ctx.state.accounts = accounts;
    },
    setFixture(name, value) {
      if (!(name in ctx.state.fixtures)) throw new Error(`unknown fixture ${name}`);
      ctx.state.fixtures[name] = value;
    },
    /** The next `times` calls of `method` `path` (path under its base, or a full path) answer `status` and `body`. */
    failNext(method, path, status, body = { errorMessage: '服务暂不可用' }, times = 1) {
      ctx.state.failures.push({ method: method.toUpperCase(), path, status, body, remaining: times });
    },
    revokeAccessTokens() {
      for (const entry of ctx.state.accessTokens.values()) entry.revoked = true;
    },
    revokeRefreshTokens() {
      for (const entry of ctx.state.refreshTokens.values()) entry.revoked = true;
    },
    codes: () => [...ctx.state.issued],
    requests: () => [...ctx.state.requests],
    uploads: () => new Map(ctx.state.uploads),
  };

  async function controlRoute(method, path, body, response) {
    const name = path.slice('/__standin/'.length);
    if (method === 'PUT' && name.startsWith('uploads/')) {
      ctx.state.uploads.set(decodeURIComponent(name.slice('uploads/'.length)), body);
      return send(response, { status: 200, body: { ok: true } });
    }
    const json = body.length ? JSON.parse(body.toString('utf8')) : {};
    if (method === 'POST' && name === 'reset') control.reset();
    else if (method === 'POST' && name === 'fixture') control.setFixture(json.name, json.value);
    else if (method === 'POST' && name === 'fail') control.failNext(json.method, json.path, json.status, json.body, json.times);
    else if (method === 'POST' && name === 'revoke-access') control.revokeAccessTokens();
    else if (method === 'POST' && name === 'revoke-refresh') control.revokeRefreshTokens();
    else if (method === 'GET' && name === 'codes') return send(response, { status: 200, body: control.codes() });
    else if (method === 'GET' && name === 'requests') return send(response, { status: 200, body: control.requests() });
    else return send(response, { status: 404, body: { errorMessage: 'unknown control route' } });
    return send(response, { status: 200, body: { ok: true } });
  }

  const server = createServer(async (request, response) => {
    try {
      const method = request.method ?? 'GET';
      const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
      const raw = await readBody(request);
      if (path.startsWith('/__standin/')) return await controlRoute(method, path, raw, response);

      let body = null;
      const text = raw.toString('utf8');
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        body = text;
      }
      ctx.state.requests.push({ method, path, headers: { ...request.headers }, body });

      const failure = ctx.state.failures.find(
        (f) => f.remaining > 0 && f.method === method && (f.path === path || bases.some((b) => b.base + f.path === path)),
      );
      if (failure) {
        failure.remaining -= 1;
        return send(response, { status: failure.status, body: failure.body });
      }

      for (const { base, routes } of bases) {
        if (!path.startsWith(base + '/')) continue;
        const sub = path.slice(base.length);
        for (const route of routes) {
          if (route.method !== method) continue;
          const match = typeof route.path === 'string' ? (route.path === sub ? [sub] : null) : sub.match(route.path);
          if (!match) continue;
          return send(response, await route.handler({ headers: request.headers, body }, ctx, undefined, match));
        }
      }
      send(response, { status: 404, body: { errorMessage: `no route ${method} ${path}` } });
    } catch (error) {
      send(response, { status: 500, body: { errorMessage: String(error?.message ?? error) } });
    }
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  const { port } = server.address();
  ctx.url = `http://127.0.0.1:${port}`;
  return {
    url: ctx.url,
    port,
    publicKeyFile: keys.publicKeyFile,
    publicKeyPem: keys.publicPem,
    privateKeyPem: keys.privatePem,
    ...control,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
