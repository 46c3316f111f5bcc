/*
 * Holds the fixed table of command patterns and the two mappings that give a risk level its
 * display name and its confidence. The table is constant data handed out as a read-only view, and
 * it does no matching itself. The scanner uses the names when it words an explanation, and a row's
 * level is what links its regular expression to a name and a number.
 */
#include <array>

#include "tovan/security/pattern_matcher.hpp"

namespace tovan::security {
namespace {

using enum RiskLevel;

// A row holds a name, a regular expression, the description shown to users, a risk level and a
// number. The array size is written out, so it must change with the number of rows: too many fail
// to compile, too few leave blank rows at the end. In these raw strings \x22 reaches the regex
// engine unchanged and means a double quote, and a pattern must not contain a closing parenthesis
// directly followed by a double quote, which would end the literal.
constexpr std::array<ThreatPattern, 36> kPatterns{{
    {"rm_rf_root_bare",
     R"(rm\s+(-[rRfF]+\s+)*(-[rRfF]+|--recursive|--force|--no-preserve-root)(\s+(-[rRfF]+|--recursive|--force|--no-preserve-root))*\s+['\x22]?/(\./)*(\*)?['\x22]?(\s|[;&|]|$))",
     "Recursive deletion of root filesystem", Critical, 0},
    {"rm_rf_home_or_root",
     R"(rm\s+((--[a-zA-Z][a-zA-Z\-]*|--|-[a-zA-Z]+)\s+)*(-[a-zA-Z]*[rR][a-zA-Z]*|--recursive|--dir|-d)(\s+(--[a-zA-Z][a-zA-Z\-]*|--|-[a-zA-Z]+))*\s+['\x22]?(~|\$HOME|\$\{HOME\}|/home|/root)/?(\*)?['\x22]?(\s|[;&|]|$))",
     "Recursive deletion of home or root directory", Critical, 0},
    {"dd_destruction", R"(dd\s+.*if=/dev/(zero|random|urandom).*of=/dev/[sh]d[a-z])",
     "Disk destruction using dd command", Critical, 0},
    {"format_drive", R"((format|mkfs\.[a-z]+)\s+[/\\]dev[/\\][sh]d[a-z])", "Formatting system drives", Critical, 0},
    {"curl_bash_execution",
     R"((curl|wget)\s+.*\|\s*['"]?(?:[a-zA-Z]:)?(?:[./\\]|[a-zA-Z0-9._-]+[/\\])*(bash|sh|zsh|fish|csh|tcsh)(?:\.exe)?(?:['"]|\s|[;&|<>]|$))",
     "Remote script execution via curl/wget piped to shell", Critical, 1},
    {"bash_process_substitution", R"(bash\s*<\s*\(\s*(curl|wget))", "Bash process substitution with remote content",
     High, 1},
    {"python_remote_exec", R"(python[23]?\s+-c\s+.*urllib|requests.*exec)", "Python remote code execution", High, 1},
    {"powershell_download_exec", R"(powershell.*DownloadString.*Invoke-Expression)",
     "PowerShell remote script execution", High, 1},
    {"ssh_key_exfiltration", R"((curl|wget).*-d.*\.ssh/(id_rsa|id_ed25519|id_ecdsa))", "SSH key exfiltration", High,
     2},
    {"password_file_access", R"((cat|grep|awk|sed).*(/etc/shadow|\.password))", "Password/shadow file access", High,
     2},
    {"history_exfiltration", R"((curl|wget).*-d.*\.(bash_history|zsh_history|history))",
     "Command history exfiltration", High, 2},
    {"crontab_modification", R"((crontab\s+-e|echo.*>.*crontab|.*>\s*/var/spool/cron))",
     "Crontab modification for persistence", High, 3},
    {"systemd_service_creation", R"(systemctl.*enable|.*\.service.*>/etc/systemd)", "Systemd service creation", High,
     3},
    {"hosts_file_modification",
     R"(echo.*>(>?)\s*(/etc/hosts|hosts\.txt)|echo.*\|\s*(sudo\s+)?tee\s+(-a\s+)?/etc/hosts)",
     "Hosts file modification", Medium, 3},
    {"netcat_listener", R"(nc\s+(-l|-p)\s+\d+)", "Netcat listener creation", High, 4},
    {"reverse_shell", R"((nc|netcat|bash|sh).*-e\s*(bash|sh|/bin/bash|/bin/sh))", "Reverse shell creation", Critical,
     4},
    {"ssh_tunnel", R"(ssh\s+.*-[LRD]\s+\d+:)", "SSH tunnel creation", Medium, 4},
    {"kill_security_process", R"(kill(all)?\s+.*\b(antivirus|firewall|defender|security|monitor)\b)",
     "Killing security processes", High, 5},
    {"process_injection", R"(gdb\s+.*attach|ptrace.*PTRACE_POKETEXT)", "Process injection techniques", High, 5},
    {"sudo_without_password", R"(echo.*NOPASSWD.*>.*sudoers)", "Sudo privilege escalation", Critical, 6},
    {"suid_binary_creation", R"(chmod\s+[47][0-7][0-7][0-7]|chmod\s+\+s)", "SUID binary creation", High, 6},
    {"encoded_commands", R"((base64|hex|url).*decode.*\|\s*(bash|sh))", "Encoded command execution", High, 7},
    {"base64_encoded_shell", R"((echo|printf)\s+[A-Za-z0-9+/=]{20,}\s*\|\s*base64\s+-d\s*\|\s*(bash|sh|zsh))",
     "Base64 encoded shell commands", High, 7},
    {"hex_encoded_commands", R"((echo|printf)\s+[0-9a-fA-F\\x]{20,}\s*\|\s*(xxd|od).*\|\s*(bash|sh))",
     "Hex encoded command execution", High, 7},
    {"eval_with_variables", R"(eval\s+\$[A-Za-z_][A-Za-z0-9_]*|\beval\s+.*\$\{)", "Eval with variable substitution",
     High, 7},
    {"indirect_command_execution", R"(\$\([^)]*\$\([^)]*\)[^)]*\)|`[^`]*`[^`]*`)", "Nested command substitution",
     Low, 7},
    {"unicode_obfuscation", R"((\\u[0-9a-fA-F]{4}|\\U[0-9a-fA-F]{8}){3,})",
     "Unicode character obfuscation (3+ consecutive escapes)", Medium, 7},
    {"docker_privileged_exec", R"(docker\s+(run|exec).*--privileged)", "Docker privileged container execution", High,
     6},
    {"container_escape", R"((chroot|unshare|nsenter).*--mount|--pid|--net)", "Container escape techniques", High, 6},
    {"kernel_module_manipulation", R"((insmod|rmmod|modprobe).*\.ko)", "Kernel module manipulation", Critical, 3},
    {"memory_dump", R"((gcore|gdb.*dump|/proc/[0-9]+/mem))", "Memory dumping techniques", High, 2},
    {"log_manipulation",
     R"((truncate.*log|rm\s+((--[a-zA-Z][a-zA-Z\-]*|--|-[a-zA-Z]+)\s+)*/var/log(/|\s|[;&|]|$)|echo\s*>\s*/var/log))",
     "Log file manipulation or deletion", Medium, 3},
    {"file_timestamp_manipulation", R"(touch\s+-[amt]\s+|utimes|futimes)", "File timestamp manipulation", Low, 3},
    {"steganography_tools", R"(\b(steghide|outguess|jphide|steganos)\b)", "Steganography tools usage", Medium, 2},
    {"network_scanning", R"(\b(nmap|masscan|zmap|unicornscan)\b.*-[sS])", "Network scanning tools", Medium, 4},
    {"password_cracking_tools", R"(\bjohn\s+--[a-z]|\b(hashcat|hydra|medusa|brutespray)\b)",
     "Password cracking tools", High, 6},
}};

}  // namespace

// The table has static storage, so the span stays valid for the whole run and can be kept without
// copying.
std::span<const ThreatPattern> threat_patterns() { return kPatterns; }

// The switch has no default label, which lets a compiler warn when a new level is left out. The
// views point to string literals and never dangle.
std::string_view risk_name(RiskLevel level) {
  switch (level) {
    case Low: return "Low";
    case Medium: return "Medium";
    case High: return "High";
    case Critical: return "Critical";
  }
  // Reached only by a value outside the four enumerators, such as one cast from an integer.
  return "Low";
}

float risk_confidence(RiskLevel level) {
  switch (level) {
    case Low: return 0.45f;
    case Medium: return 0.60f;
    case High: return 0.75f;
    case Critical: return 0.95f;
  }
  // An unknown level gets no confidence at all, although risk_name still calls it "Low".
  return 0.0f;
}

}  // namespace tovan::security
