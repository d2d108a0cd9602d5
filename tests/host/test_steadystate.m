function test_steadystate()
  % Steady states at an infinite output time, in the host. After the input has ended the
  % steady state is known: x0 = x1 = x2 = 0 and x3 = ... = x7 = p0. Newton reaches it in every
  % plug-in by both methods (newton_status 1), as does the simulation fall-back when Newton may
  % take no step (2); the second-order plug-ins reach the base plug-ins' state, and the gradient
  % there equals a central difference of the likelihood. A pre-equilibration without a
  % reachable steady state fails at once instead of hanging.
  t = [0 0.5 1 2 5 Inf]; nt = numel(t);
  p = [1.2 0.8 1.5]; k = [1 1 1 1];
  d = KirvoData();
  d.Y = [0.1; 0.2; NaN; 0.3; 0.2; 0.25]; d.Sigma_Y = 0.5 * ones(nt, 1);
  d.Z = zeros(10, 0); d.Sigma_Z = zeros(10, 0);
  o = KirvoOptions(); o.rtol = 1e-12; o.atol = 1e-14; o.newton_maxsteps = 40;
  steady = [0 0 0 p(1) * ones(1, 5)];

  % {plug-in, its first-order counterpart, sensitivity orders to run}
  plugins = {
    @Quorvan,         @Quorvan,      [0 1]
    @Quorvan_logp,    @Quorvan_logp, [0 1]
    @Quorvan_o2,      @Quorvan,      [0 2]
    @Quorvan_logp_o2, @Quorvan_logp, [0 2]
  };
  % central differences: the step is 1e-5 p_j, the likelihood is integrated to rtol 1e-12;
  % the error of both together stays below 1e-6 of the gradient, 1e-5 of the second derivatives
  h = 1e-5 * p;
  for r = 1:rows(plugins)
    [f, base, orders] = plugins{r, :};
    name = func2str(f);
    o.sensi = 0; o.sensi_meth = 1;
    ref = base(t, p, k, o, [], [], [], d);
    check_close(ref.x(end, :), steady, 1e-10, '%s: base state at t = Inf', name);
    fd = zeros(3, 1); fd2 = zeros(3, 3);
    for j = 1:3
      pp = p; pm = p; pp(j) += h(j); pm(j) -= h(j);
      o.sensi = 0;
      fd(j) = (f(t, pp, k, o, [], [], [], d).llh - f(t, pm, k, o, [], [], [], d).llh) / (2 * h(j));
      if any(orders == 2)
        o.sensi = 1;
        fd2(:, j) = (base(t, pp, k, o, [], [], [], d).sllh - base(t, pm, k, o, [], [], [], d).sllh) ...
                    / (2 * h(j));
      end
    end
    % by Newton, and by the simulation fall-back when Newton may take no step
    % {newton_maxsteps, sensi, sensi_meth}
    runs = [];
    for sensi = orders
      runs = [runs; 40 sensi 1; 40 sensi 2; 0 sensi 1; 0 sensi 2];
    end
    for run = runs'
      o.newton_maxsteps = run(1); o.sensi = run(2); o.sensi_meth = run(3);
      expected_status = 1 + (run(1) == 0);
      what = sprintf('%s, newton_maxsteps %d, sensi %d, sensi_meth %d', name, run);
      s = f(t, p, k, o, [], [], [], d);
      check_true(s.status == 0, '%s: status %d', what, s.status);
      check_true(s.diagnosis.newton_status == expected_status, '%s: newton_status %d, numsteps %s', ...
                 what, s.diagnosis.newton_status, mat2str(s.diagnosis.newton_numsteps));
      check_close(s.x(end, 1:8), ref.x(end, :), 1e-10, '%s: state at t = Inf', what);
      check_true(all(s.x(end, 1:8) >= 0), '%s: no negative amount at t = Inf', what);
      if run(2) > 0
        check_close(s.sllh, fd, 1e-6 * max(1, norm(fd)), '%s: sllh against differences of llh', what);
      end
      if run(2) == 2
        check_close(s.s2llh, fd2, 1e-5 * max(1, norm(fd2(:))), ...
                    '%s: s2llh against differences of the gradient', what);
      end
    end
    o.newton_maxsteps = 40;
  end

  % In a second process under a hard time limit: a call that hangs must not hang the suite.
  % With these constants the fall-back's convergence test sits at round-off, so the call may
  % fail (every row NaN) or reach the steady state; a reached state must stay put in a long
  % simulation under the same constants with the input on (before t = 1).
  plugin_dir = fileparts(which('Quorvan_o2'));
  call = sprintf(['addpath(''%s''); kp = [0.885225, 1.3799, 1.61351, 1.218]; d = KirvoData(); ' ...
                  'd.Y = [0.1; 0.1; 0.1]; d.Sigma_Y = ones(3, 1); d.Z = zeros(10, 0); ' ...
                  'd.Sigma_Z = zeros(10, 0); d.conditionPreequilibration = kp; ' ...
                  'warning(''off'', ''all''); ' ...
                  's = Quorvan_o2([0 1 5], [1 1 1], [1 1 1 1], KirvoOptions(), [], [], [], d); ' ...
                  'moved = NaN; if s.status == 0, o = KirvoOptions(); o.tstart = -1e5; ' ...
                  'o.rtol = 1e-10; o.atol = 1e-20; x0 = s.x0(1:8); ' ...
                  'r = Quorvan([-1e5; 0], [1 1 1], kp, o, [], [], struct(''x0'', x0(:)), []); ' ...
                  'moved = max(abs(r.x(end, :) ./ x0(:)'' - 1)); end; ' ...
                  'printf(''status=%%d nan=%%d moved=%%g\\n'', s.status, all(isnan(s.x(:))), moved);'], ...
                 plugin_dir);
  [rc, out] = system(sprintf('timeout -s KILL 120 octave-cli --no-gui --norc --quiet --eval "%s" 2>&1', call));
  check_true(rc == 0, 'knife-edge pre-equilibration: the call did not return (exit %d)', rc);
  got = sscanf(out(strfind(out, 'status='):end), 'status=%d nan=%d moved=%f');
  check_true(numel(got) == 3 && ((got(1) < 0 && got(2) == 1) || (got(1) == 0 && got(3) < 1e-8)), ...
             'knife-edge pre-equilibration: a failure with every row NaN, or a true steady state; got "%s"', ...
             strtrim(out));
end
