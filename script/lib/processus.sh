# Shell functions about processes, sourced by the test and trial scripts (bash).

# Kills process $1 if it is still a child of this script: the number of one that ended is given
# again by the system, to another test's process perhaps (a database server's), which must not be
# killed.
tuer() {
  [ -n "$1" ] && [ "$(ps -o ppid= -p "$1" 2>/dev/null | tr -d ' ')" = "$$" ] && kill -KILL "$1" 2>/dev/null
  return 0
}
