-- wrk: each request takes the next société's session and body in turn, from the file the bench
-- server wrote ("<cookie> <body>" per line), so that every client spreads its entries over all of them.
-- With "par_fil" after the file, each thread (run with one connection each: -t as -c) keeps the
-- session of its own line and sends one save after the other, as a user types.
local requetes = {}
local n = 0
local fils = 0
function setup(thread)
  thread:set("numero_fil", fils)
  fils = fils + 1
end
function init(args)
  local toutes = {}
  for ligne in io.lines(args[1]) do
    local cookie, corps = ligne:match("^(%S+) (.+)$")
    if cookie then
      table.insert(toutes, wrk.format("POST", nil, {["Content-Type"] = "application/json",
        ["X-Requested-With"] = "XMLHttpRequest", ["Cookie"] = cookie}, corps))
    end
  end
  if args[2] == "par_fil" then
    requetes = {toutes[numero_fil % #toutes + 1]}
  else
    requetes = toutes
  end
end
function request()
  n = n % #requetes + 1
  return requetes[n]
end
