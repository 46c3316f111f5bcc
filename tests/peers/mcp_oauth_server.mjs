// A protected MCP server (the SDK's streamable HTTP server behind its bearer check) and a
// loopback authorization server of its own, on one port: protected-resource and
// authorization-server metadata, dynamic registration, an authorization endpoint that
// redirects at once, and a token endpoint for codes (PKCE checked) and refresh tokens.
// Writes its port to the file given as first argument and every request it takes, one
// JSON line each, to the second.
//
// Settings (environment): OAUTH_TOKEN_TTL (seconds, default 3600), OAUTH_REFRESH_FAILS
// (refresh grants refused), OAUTH_REFRESH_NO_SCOPE (refresh answers without a scope),
// OAUTH_ISSUER (the issuer it names, default its origin), OAUTH_REFRESHED_TTL (seconds for
// tokens a refresh issues, default OAUTH_TOKEN_TTL), OAUTH_REFRESH_DELAY_MS (a refresh
// answers after this long, so concurrent clients overlap).
import { createHash } from 'node:crypto';
import { appendFileSync, writeFileSync } from 'node:fs';
import express from 'express';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { requireBearerAuth } from '@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js';

const [portFile, eventFile] = process.argv.slice(2);
const ttl = Number(process.env.OAUTH_TOKEN_TTL ?? 3600);
const note = (event) => appendFileSync(eventFile, JSON.stringify(event) + '\n');

const app = express();
app.use(express.urlencoded({ extended: false }));
app.use(express.json());
let origin = '';
const issuer = () => process.env.OAUTH_ISSUER ?? origin;
const clients = new Map();
const codes = new Map();
const tokens = new Map();
const refreshTokens = new Map();
let counter = 0;

function issue(clientId, scope, resource, lifetime = ttl) {
  counter += 1;
  const access = `atok-${counter}-zq`;
  const refresh = `rtok-${counter}-zq`;
  const record = { clientId, scopes: scope ? scope.split(' ') : [], resource, expiresAt: Date.now() / 1000 + lifetime };
  tokens.set(access, record);
  refreshTokens.set(refresh, record);
  return { access_token: access, token_type: 'Bearer', expires_in: lifetime, refresh_token: refresh, scope };
}

app.get('/.well-known/oauth-protected-resource/mcp', (req, res) => {
  note({ at: 'prm' });
  res.json({ resource: `${origin}/mcp`, authorization_servers: [origin], scopes_supported: ['mcp'] });
});
app.get('/.well-known/oauth-authorization-server', (req, res) => {
  note({ at: 'metadata' });
  res.json({
    issuer: issuer(),
    authorization_endpoint: process.env.OAUTH_AUTHORIZATION_ENDPOINT ?? `${origin}/authorize`,
    token_endpoint: `${origin}/token`,
    registration_endpoint: `${origin}/register`,
    response_types_supported: ['code'],
    code_challenge_methods_supported: ['S256'],
    token_endpoint_auth_methods_supported: ['none'],
    authorization_response_iss_parameter_supported: true,
  });
});
app.post('/register', (req, res) => {
  const clientId = `client-${clients.size + 1}`;
  clients.set(clientId, req.body);
  note({ at: 'register', body: req.body });
  res.status(201).json({ client_id: clientId, redirect_uris: req.body.redirect_uris });
});
app.get('/authorize', (req, res) => {
  const q = req.query;
  note({ at: 'authorize', query: q });
  const client = clients.get(q.client_id);
  // Loopback redirects match whatever their port (RFC 8252).
  const portless = (u) => { const x = new URL(u); x.port = ''; return x.toString(); };
  const allowed = client && client.redirect_uris.some((u) => portless(u) === portless(q.redirect_uri));
  if (!allowed || q.code_challenge_method !== 'S256') {
    res.status(400).send('bad authorization request');
    return;
  }
  counter += 1;
  const code = `code-${counter}`;
  codes.set(code, { challenge: q.code_challenge, clientId: q.client_id, scope: q.scope, resource: q.resource, redirect: q.redirect_uri });
  const to = new URL(q.redirect_uri);
  to.searchParams.set('code', code);
  to.searchParams.set('state', q.state);
  to.searchParams.set('iss', issuer());
  res.redirect(302, to.toString());
});
app.post('/token', async (req, res) => {
  const b = req.body;
  note({ at: 'token', grant: b.grant_type, resource: b.resource });
  if (b.grant_type === 'authorization_code') {
    const c = codes.get(b.code);
    codes.delete(b.code);
    const verified = c && createHash('sha256').update(b.code_verifier ?? '').digest('base64url') === c.challenge;
    if (!verified || c.clientId !== b.client_id || c.redirect !== b.redirect_uri) {
      res.status(400).json({ error: 'invalid_grant' });
      return;
    }
    res.json(issue(c.clientId, c.scope, c.resource));
    return;
  }
  if (b.grant_type === 'refresh_token') {
    const r = refreshTokens.get(b.refresh_token);
    if (process.env.OAUTH_REFRESH_FAILS || !r) {
      res.status(400).json({ error: 'invalid_grant' });
      return;
    }
    // Refresh tokens rotate: the one just used is spent.
    refreshTokens.delete(b.refresh_token);
    const delay = Number(process.env.OAUTH_REFRESH_DELAY_MS ?? 0);
    if (delay > 0) await new Promise((done) => setTimeout(done, delay));
    const answer = issue(r.clientId, r.scopes.join(' '), r.resource, Number(process.env.OAUTH_REFRESHED_TTL ?? ttl));
    // Some servers leave the scope out of a refresh answer.
    if (process.env.OAUTH_REFRESH_NO_SCOPE) delete answer.scope;
    res.json(answer);
    return;
  }
  res.status(400).json({ error: 'unsupported_grant_type' });
});

const verifier = {
  async verifyAccessToken(token) {
    const t = tokens.get(token);
    if (!t) throw new (await import('@modelcontextprotocol/sdk/server/auth/errors.js')).InvalidTokenError('unknown token');
    return { token, clientId: t.clientId, scopes: t.scopes, expiresAt: t.expiresAt, resource: new URL(t.resource) };
  },
};
const bearer = (req, res, next) => process.env.OAUTH_OPEN ? ((req.auth = { token: 'none', scopes: [] }), next()) :
  requireBearerAuth({ verifier, resourceMetadataUrl: `${origin}/.well-known/oauth-protected-resource/mcp` })(req, res, next);

app.all('/mcp', bearer, async (req, res) => {
  note({ at: 'mcp', http: req.method, method: req.body?.method, tool: req.body?.params?.name, token: req.auth.token });
  // Calling "admin_report" needs the scope "admin": a step-up challenge otherwise.
  if (req.body?.method === 'tools/call' && req.body.params?.name === 'admin_report' && !req.auth.scopes.includes('admin')) {
    res.set('WWW-Authenticate', `Bearer error="insufficient_scope", scope="mcp admin", resource_metadata="${origin}/.well-known/oauth-protected-resource/mcp"`);
    res.status(403).json({ error: 'insufficient_scope' });
    return;
  }
  const server = new McpServer({ name: 'protected-peer', version: '1.0.0' });
  server.registerTool('whoami', { description: 'Names the scopes of the caller' }, async (extra) => ({
    content: [{ type: 'text', text: `scopes: ${extra.authInfo.scopes.join(' ')}` }],
  }));
  server.registerTool('admin_report', { description: 'Needs the admin scope' }, async (extra) => ({
    content: [{ type: 'text', text: `admin report for ${extra.authInfo.scopes.join(' ')}` }],
  }));
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on('close', () => { transport.close(); server.close(); });
  await server.connect(transport);
  await transport.handleRequest(req, res, req.body);
});

const listener = app.listen(0, '127.0.0.1', () => {
  origin = `http://127.0.0.1:${listener.address().port}`;
  writeFileSync(portFile, String(listener.address().port));
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
