-- wrk: every request takes the next prepared session (cookie, CSRF token, société) and is, in
-- turn, the entry list, the chart page, the entry list again, then an entry posted for
-- validation; with SAISIE_SEULE=1 every request posts an entry. With RYTHME=r, the requests are
-- sent at r a second in all (bench/rythme.lua; FILS, wrk's threads, 8 by default).
local sessions = {}
for l in io.lines(os.getenv("SESSIONS_BANC")) do
  local cookie, csrf, sid, corps = l:match("([^\t]*)\t([^\t]*)\t([^\t]*)\t(.*)")
  sessions[#sessions + 1] = {cookie = cookie, csrf = csrf, sid = sid, corps = corps}
end
local saisie_seule = os.getenv("SAISIE_SEULE") == "1"
require("bench.rythme").installer(8)
local n = 0
function request()
  n = n + 1
  local s = sessions[(n % #sessions) + 1]
  local tour = saisie_seule and 3 or n % 4
  local h = {["Cookie"] = s.cookie, ["Accept"] = "text/html"}
  if tour == 3 then
    h["Content-Type"] = "application/json"
    h["Accept"] = "application/json"
    h["X-CSRFToken"] = s.csrf
    return wrk.format("POST", "/api/saisie/valider", h, s.corps)
  elseif tour == 1 then
    return wrk.format("GET", "/societes/" .. s.sid .. "/plan-comptable", h)
  end
  return wrk.format("GET", "/societes/" .. s.sid .. "/ecritures", h)
end
local fils = {}
function setup(thread)
  fils[#fils + 1] = thread
  thread:set("numero_fil", #fils)
end
function init()
  -- Each thread's own draws (its first turn's point, when paced).
  math.randomseed(os.time() * 1000 + (numero_fil or 0))
end
mauvaises = 0
function response(statut, entetes, corps)
  if statut >= 400 or (saisie_seule and not corps:find('"success":true', 1, true)) then mauvaises = mauvaises + 1 end
end
function done(resume, latence, requetes)
  local refusees = 0
  for _, f in ipairs(fils) do refusees = refusees + (f:get("mauvaises") or 0) end
  io.write(string.format("  %.0f req/s, p50 %.1f ms, p99 %.1f ms, %d erreurs HTTP, %d réponses en échec\n",
    resume.requests / (resume.duration / 1e6), latence:percentile(50) / 1000, latence:percentile(99) / 1000,
    resume.errors.status, refusees))
end
