# Shared by the host fault scripts: the tests' harness (scratch directory, mounts undone on exit,
# skip and fail), and the host's own line below the program's screen.
. "$(dirname "${BASH_SOURCE[0]}")/../lib/harness.sh"
harness_start faults

# The host's own line below the program's screen ("filler: " and how the run went), in the tmux
# pane "run" of $socket: the row it starts on, and its text whole.
account_row() { tmux -L "$socket" capture-pane -p -t run | grep -n '^filler: ' | tail -1 | cut -d: -f1; }
account() { tmux -L "$socket" capture-pane -p -J -t run | grep '^filler: ' | tail -1 | sed 's/ *$//'; }
