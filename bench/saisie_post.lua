-- wrk: each request takes the next société's session and body in turn, from the file the bench
-- server wrote ("<cookie> <body>" per line), so that every client spreads its entries over all of them.
local requetes = {}
local n = 0
function init(args)
  for ligne in io.lines(args[1]) do
    local cookie, corps = ligne:match("^(%S+) (.+)$")
    if cookie then
      table.insert(requetes, wrk.format("POST", nil, {["Content-Type"] = "application/json",
        ["X-Requested-With"] = "XMLHttpRequest", ["Cookie"] = cookie}, corps))
    end
  end
end
function request()
  n = n % #requetes + 1
  return requetes[n]
end
