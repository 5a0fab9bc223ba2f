// A remote MCP server's sign-in side on loopback, built from the MCP SDK's
// own auth router: protected-resource and authorization-server metadata,
// dynamic client registration and /authorize. /mcp answers every request
// without a token with the SDK's 401 challenge. Registered clients live in
// memory; /authorize sends the browser back to the registered redirect
// address with a code.
//
// Usage: node mcp-auth-server.mjs PORT_FILE
// Writes "http://localhost:PORT" to PORT_FILE once it listens.

import { renameSync, writeFileSync } from 'node:fs';
import express from 'express';
import { InvalidTokenError } from '@modelcontextprotocol/sdk/server/auth/errors.js';
import { requireBearerAuth } from '@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js';
import { getOAuthProtectedResourceMetadataUrl, mcpAuthRouter } from '@modelcontextprotocol/sdk/server/auth/router.js';

const clients = new Map();
const provider = {
  clientsStore: {
    getClient: (id) => clients.get(id),
    registerClient: (client) => {
      clients.set(client.client_id, client);
      return client;
    },
  },
  async authorize(_client, params, res) {
    const back = new URL(params.redirectUri);
    back.searchParams.set('code', 'test-code');
    if (params.state) back.searchParams.set('state', params.state);
    res.redirect(302, back.href);
  },
  async challengeForAuthorizationCode() {
    throw new Error('no codes are exchanged here');
  },
  async exchangeAuthorizationCode() {
    throw new Error('no codes are exchanged here');
  },
  async exchangeRefreshToken() {
    throw new Error('no tokens here');
  },
  async verifyAccessToken() {
    throw new InvalidTokenError('no tokens here');
  },
};

const app = express();
const server = app.listen(0, '127.0.0.1', () => {
  const origin = `http://localhost:${server.address().port}`;
  const mcp = new URL('/mcp', origin);
  app.use(mcpAuthRouter({ provider, issuerUrl: new URL(origin), resourceServerUrl: mcp, scopesSupported: ['files:read'] }));
  app.all(
    '/mcp',
    requireBearerAuth({ verifier: provider, resourceMetadataUrl: getOAuthProtectedResourceMetadataUrl(mcp) }),
    (_req, res) => res.json({}),
  );
  writeFileSync(`${process.argv[2]}.tmp`, origin);
  renameSync(`${process.argv[2]}.tmp`, process.argv[2]);
});
