tovan_benchmark(NAME bench_log SOURCES log_bench.cpp DEPS tovan_log)
