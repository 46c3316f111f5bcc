// The shell start-up scripts of `term init`. The templates are plain text; the three
// placeholders are replaced as text, so the values land inside the quotes the
// templates put around them.
#include "tovan/cli/commands/term.hpp"

namespace tovan::cli::commands::term {

namespace {

constexpr std::string_view kBash = R"(export AGENT_SESSION_ID="{session_id}"
alias @tovan='{tovan_bin} term run'
alias @t='{tovan_bin} term run'

tovan_preexec() {
    [[ "$1" =~ ^tovan\ term ]] && return
    [[ "$1" =~ ^(@tovan|@t)($|[[:space:]]) ]] && return
    ('{tovan_bin}' term log "$1" &) 2>/dev/null
}

if [[ -z "$tovan_preexec_installed" ]]; then
    tovan_preexec_installed=1
    trap 'tovan_preexec "$BASH_COMMAND"' DEBUG
fi{command_not_found_handler})";

constexpr std::string_view kBashHandler = R"(

command_not_found_handle() {
    echo "🧭 Command '$1' not found. Asking tovan..."
    '{tovan_bin}' term run "$@"
    return 0
})";

constexpr std::string_view kZsh = R"(export AGENT_SESSION_ID="{session_id}"
alias @tovan='{tovan_bin} term run'
alias @t='{tovan_bin} term run'

tovan_preexec() {
    [[ "$1" =~ ^tovan\ term ]] && return
    [[ "$1" =~ ^(@tovan|@t)($|[[:space:]]) ]] && return
    ('{tovan_bin}' term log "$1" &) 2>/dev/null
}

autoload -Uz add-zsh-hook
add-zsh-hook preexec tovan_preexec{command_not_found_handler})";

constexpr std::string_view kZshHandler = R"(

command_not_found_handler() {
    echo "🧭 Command '$1' not found. Asking tovan..."
    '{tovan_bin}' term run "$@"
    return 0
})";

constexpr std::string_view kFish = R"(set -gx AGENT_SESSION_ID "{session_id}"
function @tovan; {tovan_bin} term run $argv; end
function @t; {tovan_bin} term run $argv; end

function tovan_preexec --on-event fish_preexec
    string match -q -r '^tovan term' -- $argv[1]; and return
    string match -q -r '^(@tovan|@t)($|\s)' -- $argv[1]; and return
    {tovan_bin} term log "$argv[1]" 2>/dev/null &
end)";

constexpr std::string_view kNu = R"($env.AGENT_SESSION_ID = "{session_id}"
def --wrapped @tovan [...args] { run-external "{tovan_bin}" "term" "run" ...$args }
def --wrapped @t [...args] { run-external "{tovan_bin}" "term" "run" ...$args }

if (($env | get -o TOVAN_NU_PREEXEC_INSTALLED | default false) != true) {
    $env.TOVAN_NU_PREEXEC_INSTALLED = true
    $env.config.hooks.pre_execution = (
        $env.config.hooks.pre_execution
        | append {||
            let line = (commandline | str trim)
            if ($line | is-empty) {
                return
            }
            if ($line =~ '^tovan term(\s|$)') {
                return
            }
            if ($line =~ '^(@tovan|@t)(\s|$)') {
                return
            }
            job spawn { run-external "{tovan_bin}" "term" "log" $line | complete | ignore } | ignore
        }
    )
}
{command_not_found_handler})";

constexpr std::string_view kNuHandler = R"(
$env.config.hooks.command_not_found = {|command_name|
    let prompt = (try { commandline | str trim } catch { $command_name })
    print $"🧭 Command '($command_name)' not found. Asking tovan..."
    run-external "{tovan_bin}" "term" "run" $prompt | complete | ignore
    null
})";

constexpr std::string_view kPowerShell = R"($env:AGENT_SESSION_ID = "{session_id}"
function @tovan { & '{tovan_bin}' term run @args }
function @t { & '{tovan_bin}' term run @args }

Set-PSReadLineKeyHandler -Chord Enter -ScriptBlock {
    $line = $null
    [Microsoft.PowerShell.PSConsoleReadLine]::GetBufferState([ref]$line, [ref]$null)
    if ($line -notmatch '^tovan term' -and $line -notmatch '^(@tovan|@t)($|\s)') {
        Start-Job -ScriptBlock { & '{tovan_bin}' term log $using:line } | Out-Null
    }
    [Microsoft.PowerShell.PSConsoleReadLine]::AcceptLine()
})";

struct Templates {
  std::string_view script;
  std::string_view handler;  // empty: the shell has none
};

Templates templates_for(cli_definition::TermShell shell) {
  switch (shell) {
    case cli_definition::TermShell::Bash:
      return {kBash, kBashHandler};
    case cli_definition::TermShell::Zsh:
      return {kZsh, kZshHandler};
    case cli_definition::TermShell::Fish:
      return {kFish, {}};
    case cli_definition::TermShell::Nu:
      return {kNu, kNuHandler};
    case cli_definition::TermShell::Powershell:
      return {kPowerShell, {}};
  }
  return {kBash, kBashHandler};
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string init_script(cli_definition::TermShell shell, std::string_view session_id, std::string_view tovan_bin,
                        bool default_handler) {
  const auto t = templates_for(shell);
  std::string handler;
  if (default_handler && !t.handler.empty()) handler = replace_all(std::string(t.handler), "{tovan_bin}", tovan_bin);
  std::string script = replace_all(std::string(t.script), "{session_id}", session_id);
  script = replace_all(std::move(script), "{tovan_bin}", tovan_bin);
  return replace_all(std::move(script), "{command_not_found_handler}", handler);
}

}  // namespace tovan::cli::commands::term
