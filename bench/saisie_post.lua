-- wrk: each request takes the next société's session and body in turn, from the file the bench
-- server wrote ("<cookie> <body>" per line), so that every client spreads its entries over all of them.
-- With "par_fil" after the file, each thread (run with one connection each: -t as -c) keeps the
-- session of its own line and sends one save after the other, as a user types. With "cles", each
-- request carries an idempotency key of its own, as the entry page sends it. With RYTHME=r, the
-- saves go at r a second in all (bench/rythme.lua): the shape at a load below its limit.
require("bench.rythme").installer(1)
local lignes = {}
local requetes = {}
local n = 0
local fils = 0
local avec_cles = false
local prefixe = ""
local envoyees = 0
function setup(thread)
  thread:set("numero_fil", fils)
  fils = fils + 1
end
function init(args)
  local par_fil = false
  for i = 2, #args do
    if args[i] == "par_fil" then par_fil = true end
    if args[i] == "cles" then avec_cles = true end
  end
  local toutes = {}
  for ligne in io.lines(args[1]) do
    local cookie, corps = ligne:match("^(%S+) (.+)$")
    if cookie then table.insert(toutes, {cookie, corps}) end
  end
  if par_fil then
    lignes = {toutes[numero_fil % #toutes + 1]}
  else
    lignes = toutes
  end
  for i, l in ipairs(lignes) do requetes[i] = entetes(l, nil) end
  -- A run's keys are its own: the warm-up and the measured run never send the same one.
  math.randomseed(os.time() * 1000 + numero_fil)
  prefixe = string.format("banc-%d-%08x-", numero_fil, math.random(0, 0x7fffffff))
end
function entetes(l, cle)
  local h = {["Content-Type"] = "application/json", ["X-Requested-With"] = "XMLHttpRequest", ["Cookie"] = l[1]}
  if cle then h["Idempotency-Key"] = cle end
  return wrk.format("POST", nil, h, l[2])
end
function request()
  n = n % #lignes + 1
  if not avec_cles then return requetes[n] end
  envoyees = envoyees + 1
  return entetes(lignes[n], prefixe .. envoyees)
end
