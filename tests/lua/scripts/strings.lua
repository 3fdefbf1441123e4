-- The string library.
assert(("hello"):upper() == "HELLO")
assert(string.format("%5.2f|%d|%s|%q", 3.14159, 42, "x", "a\n") == " 3.14|42|x|\"a\\\n\"")
assert(("a,b,,c"):gsub(",", ";") == "a;b;;c")
local words = {}
for w in ("one two  three"):gmatch("%a+") do words[#words + 1] = w end
assert(#words == 3 and words[3] == "three")
assert(("key = value"):match("^(%w+)%s*=%s*(%w+)$") == "key")
assert(string.rep("ab", 3, "-") == "ab-ab-ab")
assert(("\0a\0"):len() == 3)
assert(string.pack("<i4", 0x01020304) == "\4\3\2\1")
assert(string.unpack("<i4", "\4\3\2\1") == 0x01020304)
assert(("%d"):format(2^53) == "9007199254740992")
assert(tostring(1e15) == "1e+15" and tostring(10 // 3) == "3")
assert(("abc"):byte(-1) == 99 and string.char(72, 105) == "Hi")
assert(utf8.char(228, 8364) == "ä€" and utf8.len("ä€") == 2)
print("strings ok")
