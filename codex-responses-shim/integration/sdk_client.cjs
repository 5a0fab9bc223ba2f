// The npm "openai" SDK as an independent client of the shim: whole and
// streamed responses.create, a namespaced tool call, a rate-limit error, a
// context overflow and a reply the upstream cuts off. Prints one line per check; exits non-zero on the first
// failure.
//
// Usage: node sdk_client.cjs PEERS_DIR SHIM_URL SHIM_KEY MODEL
const path = require("path");
const assert = require("assert/strict");

const [peersDir, shimUrl, shimKey, model] = process.argv.slice(2);
const OpenAI = require(path.join(peersDir, "node_modules", "openai")).default;
const client = new OpenAI({ baseURL: shimUrl + "/v1", apiKey: shimKey, maxRetries: 0, timeout: 30000 });

const echoTools = [
  {
    type: "namespace",
    name: "mcp__echo",
    description: "Echo tools.",
    tools: [{ type: "function", name: "echo", description: "Echo text.", strict: false,
              parameters: { type: "object", properties: { text: { type: "string" } } } }],
  },
];

function user(text) {
  return [{ type: "message", role: "user", content: [{ type: "input_text", text }] }];
}

async function whole() {
  const response = await client.responses.create({ model, input: user("Say hello."), stream: false });
  assert.equal(response.status, "completed");
  assert.equal(response.output_text, "Hello from the fake model.");
  assert.ok(response.usage.input_tokens > 0);
}

async function streamed() {
  const stream = await client.responses.create({ model, input: user("Say hello."), stream: true });
  const types = [];
  let text = "";
  let final = null;
  for await (const event of stream) {
    types.push(event.type);
    if (event.type === "response.output_text.delta") text += event.delta;
    if (event.type === "response.completed") final = event.response;
  }
  assert.equal(text, "Hello from the fake model.");
  assert.equal(types[0], "response.created");
  assert.ok(types.includes("response.output_item.added") && types.includes("response.output_item.done"));
  assert.equal(types.at(-1), "response.completed");
  assert.equal(final.status, "completed");
}

async function toolCall() {
  const response = await client.responses.create({ model, input: user("Use the echo tool."), tools: echoTools });
  const call = response.output.find((item) => item.type === "function_call");
  assert.ok(call, JSON.stringify(response.output));
  assert.equal(call.namespace, "mcp__echo");
  assert.equal(call.name, "echo");
  assert.deepEqual(JSON.parse(call.arguments), { text: "ping" });
}

async function rateLimited() {
  await assert.rejects(client.responses.create({ model, input: user("rate-limit please") }), (error) => {
    assert.equal(error.status, 429);
    return true;
  });
}

async function overflowStream() {
  const stream = await client.responses.create({ model, input: user("overflow now"), stream: true });
  let failed = null;
  for await (const event of stream) {
    if (event.type === "response.failed") failed = event.response;
  }
  assert.ok(failed, "no response.failed event");
  assert.equal(failed.error.code, "context_length_exceeded");
}

async function cutStream() {
  // The upstream drops the connection mid-reply: the client must not see a
  // finished response.
  let completed = false;
  try {
    const stream = await client.responses.create({ model, input: user("cut it"), stream: true });
    for await (const event of stream) {
      if (event.type === "response.completed") completed = true;
    }
  } catch (error) {
    return;
  }
  assert.equal(completed, false);
}

async function main() {
  const checks = { whole, streamed, toolCall, rateLimited, overflowStream, cutStream };
  for (const [name, check] of Object.entries(checks)) {
    await check();
    console.log("ok " + name);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
