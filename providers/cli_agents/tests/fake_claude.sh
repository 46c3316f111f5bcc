#!/bin/sh
# A stand-in for the claude program in stream-json mode: it records its arguments and every
# line it reads, answers control requests, and answers a user line by what it says.
printf '%s\n' "$@" > "$FAKE_RECORD/args"
echo $$ > "$FAKE_RECORD/pid"
env > "$FAKE_RECORD/env"
request_id() { printf '%s' "$1" | sed 's/.*"request_id":"\([^"]*\)".*/\1/'; }
text() { printf '{"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"%s"}}}\n' "$1"; }
result() {
  echo '{"type":"stream_event","event":{"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":5}}}}'
  echo '{"type":"assistant","message":{"content":[{"type":"text","text":"repeated"}]}}'
  echo '{"type":"result","subtype":"success","usage":{"input_tokens":10,"output_tokens":7}}'
}
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$FAKE_RECORD/input"
  case "$line" in
    *'"request_id":"model_list"'*)
      echo ''
      echo '{"type":"control_response","response":{"subtype":"success","request_id":"other","response":{"models":[{"value":"wrong"}]}}}'
      echo '{"type":"control_response","response":{"subtype":"success","request_id":"model_list","response":{"models":[{"value":"default"},{"value":3},"x",{"name":"n"},{"value":"opus"}]}}}';;
    *'"subtype":"initialize"'*|*'"subtype":"set_model"'*)
      echo '{"type":"system","subtype":"init"}'
      echo 'not json'
      echo "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":\"other\"}}"
      echo "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":\"$(request_id "$line")\",\"response\":{}}}";;
    *'"type":"control_response"'*)
      case "$line" in
        *'"behavior":"allow"'*) echo ran > "$FAKE_RECORD/tool" ;;
      esac
      text "after the answer"
      result;;
    *'"type":"user"'*)
      case "$line" in
        *'use the tool'*)
          echo '{"type":"control_request","request_id":"perm-1","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"ls"},"tool_use_id":"tu-1"}}';;
        *'die now'*) exit 3;;
        *'cut short'*) text "Half an answer"; exit 0;;
        *) text "Claude says "; text "hi"; result;;
      esac;;
  esac
done
