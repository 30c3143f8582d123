# Sourced by the scripts that run sanitized programs: any report fails the
# test or fuzz run that produced it, with a stack to read. Qt is not built
# with the sanitizers; the reports that lie inside Qt's own code are
# suppressed with the files in scripts/sanitizers/ (each says why).
supp=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/sanitizers
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
