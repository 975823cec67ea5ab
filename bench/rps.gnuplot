# Requests per second against concurrent connections, from the table that bench/run writes.
#   gnuplot -e "data='rps.dat'; out='rps.png'" rps.gnuplot
set terminal pngcairo size 900,560 font "sans,10" noenhanced
set output out
set title "Requests per second against concurrent connections (loopback)"
set xlabel "concurrent connections"
set ylabel "requests per second"
set logscale x 2
set logscale y 10
set grid
set key top left
plot data using 1:4 with linespoints title "sondreld /healthz", \
     data using 1:5 with linespoints title "nginx return 200", \
     data using 1:2 with linespoints title "sondreld /search (upstream only)", \
     data using 1:3 with linespoints title "nginx proxy_pass /search"
