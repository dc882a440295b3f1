-- A small login form for wrk; counts every reply that is not 200 as an error.
wrk.method = "POST"
wrk.body = "user=bench&password=secret"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
local failures = 0
response = function(status, headers, body)
  if status ~= 200 then failures = failures + 1 end
end
done = function(summary, latency, requests)
  io.write(string.format("non-200 replies: %d\n", failures))
end
