#pragma once
// Serving the connection over standard input and output until it ends or the client
// sends "quit"; then the quit sequence: mark the process as quitting, stop every prompt
// turn, close every session and shut down every session agent's extensions (3 seconds
// at most) while the connection gets 1 second to send what it still has queued.

#include <chrono>
#include <memory>

#include <tovan/acp/server_agent.hpp>

namespace tovan::acp::server::quit {

inline constexpr std::chrono::seconds kDrainBound{1};
inline constexpr std::chrono::seconds kCleanupBound{3};
inline constexpr std::chrono::milliseconds kActiveRunGrace{500};
inline constexpr std::chrono::milliseconds kActiveRunPoll{50};

// Set once when a quit sequence begins; the process entry then stops the runtime
// without waiting for its background threads.
[[nodiscard]] bool quit_in_progress();

// The connection's outcome when it ended on its own, success after a quit.
async::Task<std::expected<void, acp_protocol::Error>> serve_with_quit(std::unique_ptr<mcp::Transport> transport,
                                                        std::shared_ptr<AcpServerAgent> server,
                                                        async::CancellationSource quit_token);

// The cleanup of the quit sequence, unbounded (the caller bounds it).
async::Task<void> run_quit_cleanup(std::shared_ptr<AcpServerAgent> server,
                                   std::chrono::milliseconds grace = kActiveRunGrace);

}  // namespace tovan::acp::server::quit
