-- wrk script of bench/run. With WRK_BODY set every request is a form POST of that body (to load
-- the upstream stand-in directly). After the run it prints one line for the caller:
--   wrk requests=N duration_us=N errors=N p50_us=N p99_us=N
-- where errors counts failed connections, reads, writes, time-outs and statuses of 400 or more.
local body = os.getenv("WRK_BODY")
if body and body ~= "" then
  wrk.method = "POST"
  wrk.body = body
  wrk.headers["Content-Type"] = "application/x-www-form-urlencoded; charset=utf-8"
end

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("wrk requests=%d duration_us=%d errors=%d p50_us=%d p99_us=%d\n",
    summary.requests, summary.duration, e.connect + e.read + e.write + e.timeout + e.status,
    latency:percentile(50), latency:percentile(99)))
end
