// Every row of the program's own method table over `tovan serve`: each name is routed
// exactly as written, each request record refuses what it cannot read with the
// decoder's text (naming the record) before its handler runs, the records without
// fields take any object and an empty array, and the rows that give no content answer
// exactly {}. Raw WebSocket frames, so params can be absent, null or a bare value.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";

import { initializeParams, KEY, run, startServe } from "./serve_harness.mjs";

const P = "_tovan/unstable/";

// [method without the prefix, request record, whether a success answers {}]
const ROWS = [
  ["session/extensions/add", "AddSessionExtensionRequest", true],
  ["session/extensions/remove", "RemoveSessionExtensionRequest", true],
  ["tools/list", "GetToolsRequest", false],
  ["tools/permissions/set", "SetToolPermissionsRequest", true],
  ["tools/call", "TovanToolCallRequest", false],
  ["resources/read", "ReadResourceRequest", false],
  ["apps/list", "AppsListRequest", false],
  ["apps/export", "AppsExportRequest", false],
  ["apps/import", "AppsImportRequest", false],
  ["apps/delete", "AppsDeleteRequest", false],
  ["session/working-dir/update", "UpdateWorkingDirRequest", true],
  ["session/system-prompt/set", "SetSessionSystemPromptRequest", true],
  ["session/steer", "SteerSessionRequest", false],
  ["diagnostics/get", "DiagnosticsGetRequest", false],
  ["config/prompts/list", "ListPromptsRequest", false],
  ["config/prompts/get", "GetPromptRequest", false],
  ["config/prompts/save", "SavePromptRequest", false],
  ["config/prompts/reset", "ResetPromptRequest", false],
  ["config/extensions/list", "none", false],
  ["config/extensions/add", "AddConfigExtensionRequest", true],
  ["config/extensions/remove", "RemoveConfigExtensionRequest", true],
  ["config/extensions/set-enabled", "SetConfigExtensionEnabledRequest", true],
  ["session/extensions/list", "GetSessionExtensionsRequest", false],
  ["providers/list", "ListProvidersRequest", false],
  ["providers/supported-models/list", "ProviderSupportedModelsListRequest", false],
  ["providers/catalog/list", "ProviderCatalogListRequest", false],
  ["providers/setup/catalog/list", "ProviderSetupCatalogListRequest", false],
  ["providers/catalog/template", "ProviderCatalogTemplateRequest", false],
  ["providers/custom/create", "CustomProviderCreateRequest", false],
  ["providers/custom/read", "CustomProviderReadRequest", false],
  ["providers/custom/update", "CustomProviderUpdateRequest", false],
  ["providers/custom/delete", "CustomProviderDeleteRequest", false],
  ["providers/inventory/refresh", "RefreshProviderInventoryRequest", false],
  ["providers/readiness/check", "ProviderReadinessCheckRequest", false],
  ["providers/config/read", "ProviderConfigReadRequest", false],
  ["providers/config/status", "ProviderConfigStatusRequest", false],
  ["providers/config/save", "ProviderConfigSaveRequest", false],
  ["providers/config/delete", "ProviderConfigDeleteRequest", false],
  ["providers/config/authenticate", "ProviderConfigAuthenticateRequest", false],
  ["providers/secrets/list", "ProviderSecretsListRequest", false],
  ["providers/secrets/delete", "ProviderSecretDeleteRequest", true],
  ["providers/canonical-model-info", "CanonicalModelInfoRequest", false],
  ["preferences/read", "PreferencesReadRequest", false],
  ["preferences/save", "PreferencesSaveRequest", true],
  ["config/read", "ConfigReadRequest", false],
  ["config/upsert", "ConfigUpsertRequest", true],
  ["config/remove", "ConfigRemoveRequest", true],
  ["config/read-all", "ConfigReadAllRequest", false],
  ["defaults/read", "DefaultsReadRequest", false],
  ["defaults/save", "DefaultsSaveRequest", false],
  ["defaults/clear", "DefaultsClearRequest", false],
  ["onboarding/import/scan", "OnboardingImportScanRequest", false],
  ["onboarding/import/apply", "OnboardingImportApplyRequest", false],
  ["session/export", "ExportSessionRequest", false],
  ["session/import", "ImportSessionRequest", false],
  ["session/share/nostr", "ShareSessionNostrRequest", false],
  ["recipes/encode", "EncodeRecipeRequest", false],
  ["recipes/decode", "DecodeRecipeRequest", false],
  ["recipes/scan", "ScanRecipeRequest", false],
  ["recipes/list", "ListRecipesRequest", false],
  ["recipes/delete", "DeleteRecipeRequest", true],
  ["recipes/schedule", "ScheduleRecipeRequest", true],
  ["recipes/slash-command", "SetRecipeSlashCommandRequest", true],
  ["recipes/save", "SaveRecipeRequest", false],
  ["recipes/parse", "ParseRecipeRequest", false],
  ["recipes/to-yaml", "RecipeToYamlRequest", false],
  ["schedules/list", "ListSchedulesRequest", false],
  ["schedules/sessions/list", "ListScheduleSessionsRequest", false],
  ["schedules/create", "CreateScheduleRequest", false],
  ["schedules/delete", "DeleteScheduleRequest", true],
  ["schedules/pause", "PauseScheduleRequest", true],
  ["schedules/unpause", "UnpauseScheduleRequest", true],
  ["schedules/update", "UpdateScheduleRequest", false],
  ["schedules/run-now", "RunScheduleNowRequest", false],
  ["schedules/running-job/kill", "KillRunningJobRequest", false],
  ["schedules/running-job/inspect", "InspectRunningJobRequest", false],
  ["session/info", "GetSessionInfoRequest", false],
  ["session/conversation/truncate", "TruncateSessionConversationRequest", true],
  ["session/project/update", "UpdateSessionProjectRequest", true],
  ["session/rename", "RenameSessionRequest", true],
  ["session/archive", "ArchiveSessionRequest", true],
  ["session/unarchive", "UnarchiveSessionRequest", true],
  ["sources/create", "CreateSourceRequest", false],
  ["sources/list", "ListSourcesRequest", false],
  ["agent-mentions/list", "ListAgentMentionsRequest", false],
  ["slash-commands/list", "ListSlashCommandsRequest", false],
  ["sources/update", "UpdateSourceRequest", false],
  ["sources/delete", "DeleteSourceRequest", true],
  ["sources/export", "ExportSourceRequest", false],
  ["sources/import", "ImportSourcesRequest", false],
  ["dictation/transcribe", "DictationTranscribeRequest", false],
  ["dictation/config", "DictationConfigRequest", false],
  ["dictation/models/list", "DictationModelsListRequest", false],
  ["dictation/models/download", "DictationModelDownloadRequest", true],
  ["dictation/models/download/progress", "DictationModelDownloadProgressRequest", false],
  ["dictation/models/cancel", "DictationModelCancelRequest", true],
  ["dictation/models/delete", "DictationModelDeleteRequest", true],
  ["local-inference/models/list", "LocalInferenceModelsListRequest", false],
  ["local-inference/models/download", "LocalInferenceModelDownloadRequest", false],
  ["local-inference/models/download/progress", "LocalInferenceModelDownloadProgressRequest", false],
  ["local-inference/models/download/cancel", "LocalInferenceModelDownloadCancelRequest", true],
  ["local-inference/models/delete", "LocalInferenceModelDeleteRequest", true],
  ["local-inference/models/evict", "LocalInferenceModelEvictRequest", true],
  ["local-inference/models/settings/read", "LocalInferenceModelSettingsReadRequest", false],
  ["local-inference/models/settings/update", "LocalInferenceModelSettingsUpdateRequest", false],
  ["local-inference/huggingface/search", "LocalInferenceHuggingFaceSearchRequest", false],
  ["local-inference/huggingface/repo/variants", "LocalInferenceHuggingFaceRepoVariantsRequest", false],
  ["local-inference/chat-templates/builtin/list", "LocalInferenceBuiltinChatTemplatesListRequest", false],
];

// The save request is answered before the table, with its own wording around the same text.
const decodeText = (name, text) => (name === "recipes/save" ? `Save recipe validation failed: ${text}` : text);

// The records without fields.
const FIELDLESS = new Set([
  "ListPromptsRequest", "ProviderSetupCatalogListRequest", "ProviderSecretsListRequest", "ConfigReadAllRequest",
  "DefaultsReadRequest", "DefaultsClearRequest", "ListRecipesRequest", "ListSchedulesRequest", "DictationConfigRequest",
  "DictationModelsListRequest", "LocalInferenceModelsListRequest", "LocalInferenceBuiltinChatTemplatesListRequest",
]);

// A raw JSON-RPC client over one WebSocket: `call` resolves to the whole answer frame.
async function connect(server) {
  const ws = new WebSocket(`ws://127.0.0.1:${server.port}/acp?token=${KEY}`);
  await new Promise((res, rej) => {
    ws.onopen = res;
    ws.onerror = rej;
  });
  const waiting = new Map();
  ws.addEventListener("message", (m) => {
    const frame = JSON.parse(m.data);
    if (frame.id !== undefined && waiting.has(frame.id)) {
      waiting.get(frame.id)(frame);
      waiting.delete(frame.id);
    }
  });
  let next = 0;
  const call = (method, ...params) =>
    new Promise((res) => {
      const id = ++next;
      waiting.set(id, res);
      const frame = { jsonrpc: "2.0", id, method };
      if (params.length) frame.params = params[0];
      ws.send(JSON.stringify(frame));
    });
  return { ws, call };
}

// A `tovan serve <args>` with one raw WebSocket client; both go at the end.
async function started(cleanup, args = []) {
  const server = await startServe({ args });
  const client = await connect(server);
  cleanup.push(async () => {
    client.ws.close();
    await server.stop();
    rmSync(server.root, { recursive: true, force: true });
  });
  return { server, call: client.call };
}

const describe = (v) => (v === null ? "null" : typeof v === "string" ? `string "${v}"` : typeof v === "boolean" ? `boolean \`${v}\`` : `integer \`${v}\``);

function isDecodeRefusal(frame) {
  return frame.error?.code === -32602 && typeof frame.error.data === "string" &&
    /^(invalid type|invalid length|invalid value|missing field|duplicate field|unknown variant)/.test(frame.error.data);
}

await run("router: every row of the method table", async (cleanup) => {
  const { call } = await started(cleanup, ["--enable-scheduler"]);
  assert.ok((await call("initialize", initializeParams())).result);
  assert.equal(ROWS.length, 108);
  assert.equal(ROWS.filter(([, , empty]) => empty).length, 30);

  for (const [name, record] of ROWS) {
    const method = P + name;
    if (name === "config/extensions/list") {
      // Takes no record: whatever its params, it lists.
      for (const params of [[], [null], ["x"], [[1, 2]], [{ any: 1 }], []]) {
        const frame = await call(method, ...params);
        assert.ok(Array.isArray(frame.result?.extensions), `${method} ${JSON.stringify(params)}: ${JSON.stringify(frame)}`);
      }
      continue;
    }
    // Absent params read as null; bare values are refused as a whole record.
    for (const params of [[], [null], ["x"], [true], [5]]) {
      const value = params.length ? params[0] : null;
      const frame = await call(method, ...params);
      assert.deepEqual(frame.error, { code: -32602, message: "Invalid params", data: decodeText(name, `invalid type: ${describe(value)}, expected struct ${record}`) },
        `${method} ${JSON.stringify(params)}`);
    }
    if (FIELDLESS.has(record)) {
      for (const params of [{}, { unknown: [1, 2], another: null }, []]) {
        const frame = await call(method, params);
        assert.ok(!isDecodeRefusal(frame), `${method} ${JSON.stringify(params)}: ${JSON.stringify(frame)}`);
      }
      const long = await call(method, [1, 2]);
      assert.deepEqual(long.error, { code: -32602, message: "Invalid params", data: "invalid length 2, expected fewer elements in array" }, method);
    }
  }
});

// One succeeding call for each row that gives no content; each answers exactly {}.
await run("router: the rows without content answer an empty object", async (cleanup) => {
  const { server, call } = await started(cleanup, ["--enable-scheduler"]);
  const ok = async (name, params) => {
    const frame = await call(P + name, params);
    assert.ok(frame.result !== undefined, `${name} ${JSON.stringify(params)}: ${JSON.stringify(frame.error)}`);
    return frame.result;
  };
  await call("initialize", initializeParams());
  const { result: { sessionId } } = await call("session/new", { cwd: server.root, mcpServers: [] });
  const recipe = { title: "Morning", description: "a greeting", prompt: "say hi" };
  const saved = await ok("recipes/save", { recipe });
  const doomed = await ok("recipes/save", { recipe: { ...recipe, title: "Evening" } });
  await ok("schedules/create", { id: "nightly", recipe, cron: "0 0 9 * * *" });
  assert.deepEqual(await ok("config/extensions/add", { extension: { type: "builtin", name: "memory" }, enabled: false }), {});
  await ok("providers/config/save", { providerId: "openai", fields: [{ key: "OPENAI_API_KEY", value: "sk-router" }] });
  const { source: project } = await ok("sources/create", { type: "project", name: "doomed", description: "d", content: "", target: { scope: "global" } });

  const steps = [
    ["session/extensions/add", { sessionId, extension: { type: "builtin", name: "memory" } }],
    ["session/extensions/remove", { sessionId, extensionKey: "memory" }],
    ["tools/permissions/set", { toolPermissions: [] }],
    ["session/working-dir/update", { sessionId, workingDir: server.root }],
    ["session/system-prompt/set", { sessionId, key: "house", text: "Be brief." }],
    ["config/extensions/set-enabled", { configKey: "memory", enabled: true }],
    ["config/extensions/remove", { configKey: "memory" }],
    ["preferences/save", { values: [] }],
    ["config/upsert", { key: "my_setting", value: 1 }],
    ["config/remove", { key: "my_setting" }],
    ["recipes/slash-command", { id: saved.id, slash_command: "morning" }],
    ["recipes/schedule", { id: saved.id, cron_schedule: "0 0 8 * * *" }],
    ["recipes/delete", { id: doomed.id }],
    ["schedules/pause", { scheduleId: "nightly" }],
    ["schedules/unpause", { scheduleId: "nightly" }],
    ["schedules/delete", { scheduleId: "nightly" }],
    ["session/conversation/truncate", { sessionId, truncateFrom: 0 }],
    ["session/project/update", { sessionId, projectId: "p1" }],
    ["session/rename", { sessionId, title: "Renamed" }],
    ["session/archive", { sessionId }],
    ["session/unarchive", { sessionId }],
    ["providers/secrets/delete", { id: "secret_store:openai:OPENAI_API_KEY" }],
    ["sources/delete", { type: "project", path: project.path }],
  ];
  for (const [name, params] of steps) assert.deepEqual(await ok(name, params), {}, name);

  // The rows that always refuse say why, after decoding their params.
  const refusing = [
    ["dictation/models/download", { modelId: "m" }],
    ["dictation/models/cancel", { modelId: "m" }],
    ["dictation/models/delete", { modelId: "m" }],
    ["local-inference/models/download/cancel", { modelId: "m" }],
    ["local-inference/models/delete", { modelId: "m" }],
    ["local-inference/models/evict", { modelId: "m" }],
  ];
  for (const [name, params] of refusing) {
    const frame = await call(P + name, params);
    assert.deepEqual(frame.error, { code: -32602, message: "Invalid params", data: "Local inference not enabled" }, name);
  }
  const covered = new Set(["config/extensions/add", ...[...steps, ...refusing].map(([name]) => name)]);
  const rest = ROWS.filter(([name, , empty]) => empty && !covered.has(name)).map(([name]) => name);
  assert.deepEqual(rest, [], "every routed row without content is called above");
});

// The positional form of a record with fields and defaults.
await run("router: records read from arrays by position", async (cleanup) => {
  const { call } = await started(cleanup);
  await call("initialize", initializeParams());
  const cases = [
    [[], "invalid length 0, expected struct TovanToolCallRequest with 4 elements"],
    [["s", "e"], "invalid length 2, expected struct TovanToolCallRequest with 4 elements"],
    [["s", "e", "n", null, "extra"], "invalid length 5, expected fewer elements in array"],
    [["s", 5, "n"], "invalid type: integer `5`, expected a string"],
    [{ sessionId: "s" }, "missing field `extensionName`"],
    [{ name: 5, sessionId: "s" }, "invalid type: integer `5`, expected a string"],
    [{ sessionId: null, extensionName: "e", name: "n" }, "invalid type: null, expected a string"],
  ];
  for (const [params, data] of cases) {
    const frame = await call(P + "tools/call", params);
    assert.deepEqual(frame.error, { code: -32602, message: "Invalid params", data }, JSON.stringify(params));
  }
  // The array may end before an optional field: the project is left unset, the record
  // decodes and the handler answers about the unknown session.
  const project = await call(P + "session/project/update", ["no-such-session"]);
  assert.deepEqual(project.error, { code: -32002, message: "Resource not found", data: "Session not found: no-such-session" });
  // Three elements fill the required fields and leave `arguments` at its default: the
  // record decodes and the handler answers about the unknown session.
  const decoded = await call(P + "tools/call", ["no-such-session", "e", "n"]);
  assert.ok(decoded.error && !isDecodeRefusal(decoded), JSON.stringify(decoded));
});
