% Cost of a plug-in call against the plain CVODES program of the same model (bare_quorvan.mex),
% alternating call by call in one host process, and adjoint against forward plug-in calls.
% Prints per comparison the median ratio of the rounds' totals, its range and the median time per
% call. From the top of the source tree, after building into build/:
%   octave-cli bench/bench_plugin.m            % 30 rounds of 20 calls
%   octave-cli --eval "rounds = 10; calls = 10; run('bench/bench_plugin.m')"

here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', 'build', 'plugins'));
addpath(fullfile(here, '..', 'build', 'bench'));
if ~exist('rounds', 'var'), rounds = 30; end
if ~exist('calls', 'var'), calls = 20; end

t = [0 0.5 1 2 5 10 20]';
p = [1 1 1];
k = [1 1 1 1];
states = KirvoOptions();
fsa = KirvoOptions(); fsa.sensi = 1;
asa = fsa; asa.sensi_meth = 2;
o2f = KirvoOptions(); o2f.sensi = 2;
o2a = o2f; o2a.sensi_meth = 2;
d = KirvoData();
d.Y = -0.1 * sin(t);
d.Sigma_Y = 0.1 * ones(numel(t), 1);
d.Z = zeros(10, 0); d.Sigma_Z = zeros(10, 0);

% the yardstick must integrate the same problem
sol = Quorvan(t, p, k, fsa, [], [], []);
[xb, sxb] = bare_quorvan(t, p, k, 1);
dev = max([abs(sol.x(:) - xb(:)) ./ (abs(xb(:)) + 1e-8); abs(sol.sx(:) - sxb(:)) ./ (abs(sxb(:)) + 1e-6)]);
printf('%d rounds of %d calls; largest relative difference plug-in / bare program: %.2g\n', ...
       rounds, calls, dev);

function check(sol)
  if sol.status ~= 0
    error('plug-in call failed with status %d', sol.status);
  end
end

function compare(label, a, b, rounds, calls)
  for i = 1:3
    a(); b();
  end
  ratio = zeros(rounds, 1); ta = ratio; tb = ratio;
  for r = 1:rounds
    sa = 0; sb = 0;
    for i = 1:calls
      t0 = tic; a(); sa = sa + toc(t0);
      t0 = tic; b(); sb = sb + toc(t0);
    end
    ratio(r) = sa / sb; ta(r) = sa / calls; tb(r) = sb / calls;
  end
  printf('%-62s %6.3f  [%6.3f, %6.3f]   %8.1f us / %8.1f us\n', label, median(ratio), ...
         min(ratio), max(ratio), 1e6 * median(ta), 1e6 * median(tb));
end

compare('states only, plug-in / bare program', ...
        @() check(Quorvan(t, p, k, states, [], [], [])), ...
        @() bare_quorvan(t, p, k, 0), rounds, calls);
compare('forward sensitivities (3 parameters), plug-in / bare program', ...
        @() check(Quorvan(t, p, k, fsa, [], [], [])), ...
        @() bare_quorvan(t, p, k, 1), rounds, calls);
compare('adjoint gradient with data / forward gradient with data', ...
        @() check(Quorvan(t, p, k, asa, [], [], [], d)), ...
        @() check(Quorvan(t, p, k, fsa, [], [], [], d)), rounds, calls);
compare('Quorvan_o2 second order with data, adjoint / forward', ...
        @() check(Quorvan_o2(t, p, k, o2a, [], [], [], d)), ...
        @() check(Quorvan_o2(t, p, k, o2f, [], [], [], d)), rounds, calls);
