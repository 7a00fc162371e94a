#!/bin/sh
# Runs the phrase check on a table with four faults and expects it to refuse
# the table, naming each fault once and nothing else.
# Usage: phrase_check_refuses.sh PHRASE_TABLE FAULTY_PHRASES TRANSLATE
out=$("$1" "$2" "$3" /dev/null /dev/null /dev/null 2>&1)
status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "FAIL: exit status $status, not 1"; exit 1; }
for fault in 'MissingArabic] ar: missing' 'OtherArgument] ja: arguments differ' \
             'has "오류가 발생했습니다." without a ar line' 'BrokenPattern] en: not an ICU message'; do
  [ "$(echo "$out" | grep -cF "$fault")" -eq 1 ] || { echo "FAIL: not named once: $fault"; exit 1; }
done
echo "$out" | grep -qx '4 fault(s) in the phrase table' || { echo "FAIL: other faults named"; exit 1; }
