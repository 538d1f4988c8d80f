#!/usr/bin/env bash
# Fails when a commit message breaks the project's rules: a subject of at
# most 72 characters, and a blank line between it and any body. Git's
# comment lines, what `git commit -v` puts below its scissors line, leading
# blank lines and trailing blanks are not part of the message, as git's own
# clean-up removes them.
#   check-commit-msg.sh <message file>   as a commit-msg hook
#   check-commit-msg.sh --range <range>  every commit of a range (main..HEAD)
set -euo pipefail
# Characters, not bytes, whatever the caller's locale.
export LC_ALL=C.UTF-8
limit=72

check() { # check <name> <<< message
  local name=$1 subject second
  { IFS= read -r subject || true; IFS= read -r second || true; } < <(
    sed -e '/^# -* >8 -*$/,$d' -e '/^#/d' | sed -e 's/[[:space:]]*$//' -e '/./,$!d')
  if [ -z "$subject" ]; then
    echo "$name: the subject line is empty" >&2
    return 1
  fi
  if [ ${#subject} -gt $limit ]; then
    echo "$name: the subject has ${#subject} characters, more than $limit: $subject" >&2
    return 1
  fi
  if [ -n "$second" ]; then
    echo "$name: a blank line must follow the subject: $subject" >&2
    return 1
  fi
}

if [ "${1:-}" = "--range" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --range <range>" >&2; exit 2; }
  status=0
  for commit in $(git rev-list --no-merges "$2"); do
    git log -1 --format=%B "$commit" | check "$(git rev-parse --short "$commit")" || status=1
  done
  exit $status
fi
[ $# -eq 1 ] || { echo "usage: $0 <message file> | --range <range>" >&2; exit 2; }
check "$1" < "$1"
