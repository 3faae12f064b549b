-- wrk: every request takes the next prepared session (cookie, CSRF token, société) and is, in
-- turn, the entry list, the chart page, an entry posted for validation, the journals' workbook
-- export, then the entry list again.
local sessions = {}
for l in io.lines(os.getenv("SESSIONS_BANC")) do
  local cookie, csrf, sid, corps = l:match("([^\t]*)\t([^\t]*)\t([^\t]*)\t(.*)")
  sessions[#sessions + 1] = {cookie = cookie, csrf = csrf, sid = sid, corps = corps}
end
local n = 0
function request()
  n = n + 1
  local s = sessions[(n % #sessions) + 1]
  local tour = n % 5
  local h = {["Cookie"] = s.cookie, ["Accept"] = "text/html"}
  if tour == 2 then
    h["Content-Type"] = "application/json"
    h["Accept"] = "application/json"
    h["X-CSRFToken"] = s.csrf
    return wrk.format("POST", "/api/saisie/valider", h, s.corps)
  elseif tour == 1 then
    return wrk.format("GET", "/societes/" .. s.sid .. "/plan-comptable", h)
  elseif tour == 3 then
    return wrk.format("GET", "/societes/" .. s.sid .. "/journaux/exporter", h)
  end
  return wrk.format("GET", "/societes/" .. s.sid .. "/ecritures", h)
end
local mauvaises = 0
function response(statut)
  if statut >= 400 then mauvaises = mauvaises + 1 end
end
function done(resume, latence, requetes)
  io.write(string.format("  %d requêtes, %.0f req/s, p50 %.1f ms, p99 %.1f ms, %d erreurs HTTP, %d erreurs de connexion\n",
    resume.requests, resume.requests / (resume.duration / 1e6), latence:percentile(50) / 1000,
    latence:percentile(99) / 1000, resume.errors.status,
    resume.errors.connect + resume.errors.read + resume.errors.write + resume.errors.timeout))
end
