-- Coroutines: resume and yield pass values both ways; errors end a coroutine.
local co = coroutine.create(function(a, b)
	local c = coroutine.yield(a + b)
	local d, e = coroutine.yield(c * 2)
	return d + e
end)
assert(select(2, coroutine.resume(co, 1, 2)) == 3)
assert(select(2, coroutine.resume(co, 10)) == 20)
local ok, sum = coroutine.resume(co, 4, 5)
assert(ok and sum == 9 and coroutine.status(co) == "dead")
assert(not coroutine.resume(co))

local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)
assert(gen() == 1 and gen() == 2 and gen() == 3)

local bad = coroutine.create(function() error("inside") end)
local ok2, message = coroutine.resume(bad)
assert(not ok2 and message:find("inside"))
assert(coroutine.isyieldable() == false)

-- A yield across pcall (the core is built as C++: errors unwind as exceptions).
local co2 = coroutine.create(function()
	local ok3, v = pcall(function() return coroutine.yield(1) + 1 end)
	assert(ok3 and v == 42)
	local ok4, e = pcall(error, "caught")
	assert(not ok4 and e == "caught")
	return "done"
end)
assert(select(2, coroutine.resume(co2)) == 1)
assert(select(2, coroutine.resume(co2, 41)) == "done")
print("coroutines ok")
