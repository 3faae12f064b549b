-- The paced load of the benches' wrk scripts: with RYTHME=r (and FILS, wrk's threads), the
-- requests go at r a second in all, each thread at its share, a turn coming at its time whatever
-- the answers' speed (a turn missed while every connection of the thread waits is not made up):
-- shapes compared at the same load, not each at its limit. Without RYTHME, nothing is paced.
-- Required from the repository's root: require("bench.rythme").installer(threads by default).
local M = {}
function M.installer(fils_par_defaut)
  local rythme = tonumber(os.getenv("RYTHME") or "")
  if not (rythme and rythme > 0) then return end
  local ffi = require("ffi")
  ffi.cdef [[
    typedef struct { long tv_sec; long tv_nsec; } horloge_t;
    int clock_gettime(int horloge, horloge_t *t);
  ]]
  local t = ffi.new("horloge_t")
  local function maintenant()  -- milliseconds of the monotonic clock
    ffi.C.clock_gettime(1, t)
    return tonumber(t.tv_sec) * 1000 + tonumber(t.tv_nsec) / 1e6
  end
  local intervalle = 1000 * (tonumber(os.getenv("FILS") or "") or fils_par_defaut) / rythme
  local prochain
  function delay()
    local m = maintenant()
    -- The threads start together: each takes its first turn at a random point of its
    -- interval, so that their requests do not come in bursts of one a thread.
    prochain = prochain and math.max(prochain + intervalle, m) or m + math.random() * intervalle
    return math.floor(prochain - m)
  end
end
return M
