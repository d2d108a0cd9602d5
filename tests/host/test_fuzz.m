function test_fuzz()
  % The host survives whatever it is given: first the calls that once returned wrong
  % results or garbage, then a fixed, seeded replay of random argument lists through the
  % four plug-ins (fuzz_args), each call watched for a crash or a hang (fuzz_replay).
  named_cases();
  reintegration();
  replay();
end

function named_cases()
  plain = KirvoOptions();
  fwd2 = KirvoOptions(); fwd2.sensi = 2; fwd2.sensi_meth = 1;
  d5 = KirvoData(); d5.Y = 0.5 + (1:5)' / 5; d5.Sigma_Y = ones(5, 1);
  d5.Z = zeros(10, 0); d5.Sigma_Z = zeros(10, 0);
  x0 = ones(32, 1); x0(1) = -1e300;
  % {name, plugin, inputs, rows that keep finite states, texts the warnings must hold, texts they must not}
  cases = {
    % no step is taken before start-time rows, so no callback meets the NaN
    'NaN parameter, every output at the start', 'Quorvan', {[0 0], [NaN 1 1], [1 1 1 1], plain, [], [], []}, 0, ...
      {'NaN value at index 3 of 8 in x!', 'in p!'}, {}
    'Inf parameter, every output at the start', 'Quorvan_logp', {[0 0 0], [Inf 1 1], [1 1 1 1], plain, [], [], []}, 0, ...
      {'Inf value at index 3 of 8 in x!'}, {}
    % a sensitivity read at a time outside the integrator's last step: CVODES printed
    % garbage for the time and the step
    'sensitivity read outside the last step', 'Quorvan_logp_o2', {[0 0 1 1 2], [1 1 1], [1 1 1 1], fwd2, [], [], struct('x0', x0), d5}, 2, ...
      {'function CVodeGetSens : Illegal value for t. t = 1 is not between tcur - hu = 0 and tcur = 0.'}, {'CVodeGetSensDky1'}
  };
  state = warning();
  warning('on', 'all');
  for r = 1:rows(cases)
    [name, plugin, inputs, finite_rows, must, must_not] = cases{r, :};
    s = [];
    text = evalc('s = feval(plugin, inputs{:});');
    check_true(isstruct(s) && s.status < 0, '%s: status %d, not a failure', name, s.status);
    nt = numel(inputs{1});
    for it = 1:nt
      if it <= finite_rows
        check_true(all(isfinite(s.x(it, :))), '%s: row %d of x is not kept', name, it);
      else
        check_true(all(isnan(s.x(it, :))) && all(isnan(s.y(it, :))), '%s: row %d of x, y is not NaN', name, it);
      end
    end
    check_true(isnan(s.llh), '%s: llh %g after a failure', name, s.llh);
    for m = must
      check_true(~isempty(strfind(text, m{1})), '%s: no warning with "%s" in:\n%s', name, m{1}, text);
    end
    for m = must_not
      check_true(isempty(strfind(text, m{1})), '%s: a warning holds "%s":\n%s', name, m{1}, text);
    end
  end
  warning(state);
end

function reintegration()
  % A stiff adjoint run (a huge negative constant) with more steps than one checkpoint
  % interval: the backward solve integrates each stretch again and, here, needs more
  % steps for it than the forward pass did, which overran the integrator's store and
  % killed the host. The driver now runs it once more with a wider interval, silently:
  % the result must be the forward method's, with no warning about the first try.
  o = KirvoOptions(); o.rtol = 1e-12; o.quad_atol = 1e-12; o.sensi = 1; o.sensi_meth = 2;
  t = [0, 0.0011252765768502708, 0.0047638898909505064, 0.76134824631335685, ...
       3.3294271014724459, 60.063213876530845];
  d = KirvoData(); d.Y = [1.23; 0.83; NaN; 1.2; 0.71; 0.68]; d.Sigma_Y = ones(6, 1);
  d.Z = zeros(10, 0); d.Sigma_Z = zeros(10, 0);
  p = [1.0794, 1.8783, 5.3914]; k = [1, -2^31 - 1, 1, 1];
  state = warning();
  warning('on', 'all');
  s = [];
  text = evalc('s = Quorvan(t, p, k, o, [], [], [], d);');
  warning(state);
  check_true(isstruct(s), 'stiff adjoint run: no result');
  check_true(s.status == 0, 'stiff adjoint run: status %d:\n%s', s.status, text);
  check_true(isempty(strfind(text, 'CVodeB')), 'stiff adjoint run: a warning of the first try:\n%s', text);
  o.sensi_meth = 1;
  f = Quorvan(t, p, k, o, [], [], [], d);
  check_true(f.status == 0, 'stiff forward run: status %d', f.status);
  % the two methods agree to the tolerances of this stiff run (measured 2e-5 relative)
  check_close(s.llh, f.llh, 1e-10, 'stiff adjoint run: llh against the forward run');
  check_close(s.sllh(:), f.sllh(:), 1e-4, 'stiff adjoint run: sllh against the forward run');
end

function replay()
  % Seeds 1 .. 2500 in every run, none left out; scripts/fuzz.sh runs the same generator
  % for any range.
  first = 1;
  count = 2500;
  [failures, counts] = fuzz_replay(first, count, 'limit', 60);
  printf('fuzz replay of seeds %d .. %d: %d refused, %d status 0, %d failed status\n', ...
         first, first + count - 1, counts.refused, counts.succeeded, counts.failed);
  for i = 1:numel(failures)
    check_true(false, 'fuzz %s', failures{i});
  end
  % a generator that runs next to nothing would pass without testing anything
  check_true(counts.succeeded > count / 5, 'only %d of %d fuzz calls ran to status 0', counts.succeeded, count);
  check_true(counts.failed > count / 20, 'only %d of %d fuzz calls ran to a failed status', counts.failed, count);
end
